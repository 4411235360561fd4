#!/usr/bin/python3
"""Python's own XML-RPC encoding, for the exchange tests.

codec.py call OUT        writes a methodCall "Echo" made by xmlrpc.client.dumps
codec.py fault OUT       writes a fault reply (code 12, a non-ASCII text)
codec.py loads IN OUT    parses IN with xmlrpc.client.loads and writes the
                         repr of (method, params), or of the fault
"""
import sys
import xmlrpc.client

CALL_PARAMS = ("h\u00e9llo <&> \u65e5\u672c", 5, -7, True, False, ["a", "", "\u65e5\u672c"], [],
               "<Config><AccountTimeout>5</AccountTimeout></Config>", "")


def main():
    mode = sys.argv[1]
    if mode == "call":
        text = xmlrpc.client.dumps(CALL_PARAMS, "Echo")
    elif mode == "fault":
        text = xmlrpc.client.dumps(xmlrpc.client.Fault(12, "b\u00e4d <thing>"), methodresponse=True)
    else:
        with open(sys.argv[2], encoding="utf-8") as f:
            data = f.read()
        try:
            params, method = xmlrpc.client.loads(data)
            text = repr((method, params))
        except xmlrpc.client.Fault as fault:
            text = repr(("fault", fault.faultCode, fault.faultString))
        except Exception as e:
            text = "error: %s" % e
    with open(sys.argv[-1], "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
