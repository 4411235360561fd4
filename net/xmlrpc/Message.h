// The XML-RPC message model: Net::XMLRPC::Value (one parameter's content),
// Param and Params (the parameter list), Request / methodCall (the call
// document) and Response / methodResponse (the reply document, with either
// parameters or a fault), and Net::XMLRPC::Exception, which is both the fault
// of a reply and what a failed call throws (as Ref<Net::XMLRPC::Exception>).
//
// Every class is a SerializableObject whose XML form is the XML-RPC wire form.
// Texts typed TString<char> hold UTF-8. Messages belong to one thread (the
// thread that makes or handles the call); they take no locks.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Framework/Serializable.h"
#include "Framework/XmlInput.h"
#include "net/http/Cookie.h"
#include "net/http/Message.h"

namespace Net {
namespace XMLRPC {

// The content of one "value" element. With a type name the value is written
// as <type>text</type>; without one, a text starting with '<' is inserted as
// XML and any other text as character data. Read back, the first child
// element of "value" becomes the text (compact XML) and the type stays empty.
class Value : public SerializableObject {
    KV_DECLARE_CLASS(Value, SerializableObject)
public:
    Value() {}
    Value(const char* type, const TString<char>& text) : m_type(type), m_text(text) {}
    ~Value() override;

    TString<char> GetType() const { return m_type; }
    TString<char> GetText() const { return m_text; }
    void SetType(const char* type) {
        m_type = type;
        m_loadedString.reset();
    }
    void SetText(const TString<char>& text) {
        m_text = text;
        m_loadedString.reset();
        m_stringHoldsElement = false;
    }
    // A value read by Load whose element is a "string" of plain text: that
    // text (UTF-8, unescaped), as parsing GetText again would give it from
    // the element's one text child; null for any other value. The decoders
    // take it instead of parsing the printed text a second time.
    const std::string* GetLoadedString() const { return m_loadedString.get(); }
    // Whether Load found a "string" in the value that holds an element (a
    // string holds text alone; the parser drops the blanks around such an
    // element, so its text would not be read as written). Such a value is
    // loaded as none.
    bool HoldsElementInString() const { return m_stringHoldsElement; }
    // Marks the text (no type) as one element written by this library's own
    // printer: Save puts it into the document as it stands instead of
    // parsing it again, and the document prints the same text either way.
    void SetPrinted(bool printed) { m_printed = printed; }
    // Marked as printed, and one element ("<...>") as it is printed.
    bool IsPrintedElement() const {
        uint32_t length = m_printed && m_type.IsEmpty() ? m_text.GetLength() : 0;
        return length > 2 && m_text.GetString()[0] == '<' && m_text.GetString()[length - 1] == '>';
    }

    // A new value that holds what this one holds (its texts shared, as every
    // copy of a text shares it) and reads the same: a handler may change the
    // copy it is given.
    Ref<Value> Copy() const;

    // element: the "value" element.
    void Save(TiXmlElement* element) override;
    // False only for a null element.
    bool Load(TiXmlElement* element) override;

    TString<char> m_type;
    TString<char> m_text;
    bool m_printed = false;

private:
    std::shared_ptr<const std::string> m_loadedString;
    bool m_stringHoldsElement = false;
};

class Param : public SerializableObject {
    KV_DECLARE_CLASS(Param, SerializableObject)
public:
    Param() {}
    explicit Param(Ref<Value> value) : m_value(value) {}
    ~Param() override;

    // The held value (shared); empty when the param has none.
    Ref<Value> GetValue() const { return m_value; }

    // Writes a "value" child only when there is a value.
    void Save(TiXmlElement* element) override;
    // Loads the child "value"; without one the param keeps no value.
    bool Load(TiXmlElement* element) override;

    Ref<Value> m_value;
};

class Params : public SerializableObject {
    KV_DECLARE_CLASS(Params, SerializableObject)
public:
    Params() {}
    ~Params() override;

    void Add(Ref<Param> param) { m_params.Add(param); }
    // Convenience: a new Param holding value, appended.
    void AddValue(Ref<Value> value) { Add(Ref<Param>(new Param(value))); }
    uint32_t GetCount() const { return m_params.GetCount(); }
    // The parameter at index (shared); empty when index is past the end.
    Ref<Param> GetParam(uint32_t index) const;

    // One "param" child per parameter, in order.
    void Save(TiXmlElement* element) override;
    // Replaces the list by the "param" children in document order.
    bool Load(TiXmlElement* element) override;

    ObjArray<Ref<Param>> m_params;
};

class Request : public SerializableObject {
    KV_DECLARE_CLASS(Request, SerializableObject)
public:
    Request() {}
    Request(const TString<char>& methodName, Ref<Params> params) : m_methodName(methodName), m_params(params) {}
    ~Request() override;

    TString<char> GetMethodName() const { return m_methodName; }
    Ref<Params> GetParams() const { return m_params; }
    // The HTTP request that carried the call; empty on the client.
    Ref<Net::HTTP::Request> GetHttpRequest() const { return m_httpRequest; }
    void SetHttpRequest(Ref<Net::HTTP::Request> request) { m_httpRequest = request; }
    // The connection of the HTTP request that carried the call; empty when
    // the call did not come over HTTP.
    Ref<RemoteIO> GetRemoteIO() const { return m_httpRequest ? m_httpRequest->GetRemoteIO() : Ref<RemoteIO>(); }
    // The cookie of that name sent with the HTTP request; empty without one.
    Ref<Net::HTTP::Cookie> GetCookie(const TString<char>& name) const {
        return m_httpRequest ? m_httpRequest->GetCookie(name) : Ref<Net::HTTP::Cookie>();
    }

    // Server side: the cookie table of the reply being built for this call
    // (the dispatcher sets it), so that a check made on the way, such as a
    // logon with the request's credentials, can give the caller a cookie.
    // Empty when no reply is being built.
    Ref<Net::HTTP::Cookies> GetReplyCookies() const { return m_replyCookies; }
    void SetReplyCookies(Ref<Net::HTTP::Cookies> cookies) { m_replyCookies = cookies; }

    // Server side: a new "methodCall" loaded from the body's bytes that
    // remembers the HTTP request it came with. Always a call: a body that is
    // not a "methodCall" document gives one without method name and
    // parameters.
    static Ref<Request> Parse(Ref<Net::HTTP::Request> httpRequest, Ref<Buffer<unsigned char>> body);
    // The same with the parser's limits (a document past them gives a call
    // without method name and parameters).
    static Ref<Request> Parse(Ref<Net::HTTP::Request> httpRequest, Ref<Buffer<unsigned char>> body,
                              const XmlLimits& limits);

    // Whether a parameter holds a string that holds an element
    // (Value::HoldsElementInString): a call the server refuses whole.
    bool HoldsElementInString() const;

    // A new "methodCall" of the same method whose parameters are copies of
    // these (Value::Copy), with no HTTP request and no reply cookies: what
    // parsing the same document again gives, without the parse.
    Ref<Request> Copy() const;

    // The whole "methodCall" document (UTF-8) with the XML declaration, on
    // one line.
    TString<char> ToXmlText() const;

    // "methodName" (always) and "params" (only when there is a list).
    void Save(TiXmlElement* element) override;
    // Reads "methodName"; loads "params" into a new list, keeping the old
    // list when there is no "params" child.
    bool Load(TiXmlElement* element) override;
    void ToXml(TiXmlElement* element) { Save(element); }
    bool FromXml(TiXmlElement* element) { return Load(element); }

    TString<char> m_methodName;
    Ref<Params> m_params;
    Ref<Net::HTTP::Request> m_httpRequest;
    Ref<Net::HTTP::Cookies> m_replyCookies;
};

// A Request whose document element is "methodCall".
class methodCall : public Request {
    KV_DECLARE_CLASS(methodCall, Request)
public:
    methodCall() {}
    methodCall(const TString<char>& methodName, Ref<Params> params) : Request(methodName, params) {}
    ~methodCall() override;
};

// An XML-RPC fault: code (-1 until set) and text. Thrown as
// Ref<Net::XMLRPC::Exception> by a call whose reply is a fault.
class Exception : public SerializableObject {
    KV_DECLARE_CLASS(Exception, SerializableObject)
public:
    Exception() : m_faultCode(-1) {}
    // The text without the line end that the system's message texts carry
    // ("...incorrect.\r\n" reads "...incorrect.").
    Exception(int32_t faultCode, const TString<wchar_t>& faultString);
    ~Exception() override;

    // A new empty fault (code -1) with the given owner.
    static Ref<Exception> Create(SerializableObject* owner);
    // A new fault with that code and text (what a server method throws).
    static Ref<Exception> Create(int32_t faultCode, const wchar_t* faultString);

    int32_t GetFaultCode() const { return m_faultCode; }
    const TString<wchar_t>& GetFaultString() const { return m_faultString; }

    // element: the "fault" element; writes value/struct with the members
    // "faultCode" (int) and "faultString" (string).
    void Save(TiXmlElement* element) override;
    // Reads the members of value/struct; true when the code is not -1 or the
    // text is not empty.
    bool Load(TiXmlElement* element) override;

    int32_t m_faultCode;
    TString<wchar_t> m_faultString;
};

class Response : public SerializableObject {
    KV_DECLARE_CLASS(Response, SerializableObject)
public:
    Response() {}
    explicit Response(Ref<Params> params) : m_params(params) {}
    explicit Response(Ref<Exception> fault) : m_fault(fault) {}
    ~Response() override;

    // The parameter list; empty when none. A call's result is the value of
    // its first parameter.
    Ref<Params> GetParams() const { return m_params; }
    void SetParams(Ref<Params> params) { m_params = params; }
    // The fault; empty when the call succeeded.
    Ref<Exception> GetFault() const { return m_fault; }
    void SetFault(Ref<Exception> fault) { m_fault = fault; }
    // Cookies that go with the reply (server side), sent as "Set-Cookie"
    // lines and never written into the document; the table is made on the
    // first call.
    Ref<Net::HTTP::Cookies> GetCookies() const {
        if (!m_cookies) m_cookies = new Net::HTTP::Cookies();
        return m_cookies;
    }
    void SetCookies(Ref<Net::HTTP::Cookies> cookies) { m_cookies = cookies; }

    // The whole "methodResponse" document (UTF-8) with the XML declaration.
    TString<char> ToXmlText() const;
    // The same document's bytes, made in one buffer (the body of the HTTP
    // answer: a listing of hundreds of kilobytes is copied once). The bytes
    // of a large reply of one printed value are kept and given again for the
    // same text (the same text object): no one may change them.
    Ref<Buffer<unsigned char>> ToXmlBytes() const;
    // The gzip form of bytes that ToXmlBytes keeps (a large listing asked for
    // over and over), or of the form KeptForm made of them, for a client
    // that accepts it: made once, by the first call that asks, and kept with
    // the bytes. Empty for bytes that are not kept (packing a reply sent once
    // costs more than it saves), while another call is making it, when
    // packing saves nothing, for bodies over 16 MB, and when asked for the
    // bytes after it was made of the form (or the other way round).
    static Ref<Buffer<unsigned char>> ToGzipBytes(const Ref<Buffer<unsigned char>>& bytes);
    // What make gives for bytes (a form of them to serve, or the bytes
    // themselves): for bytes that ToXmlBytes keeps, made once, by the first
    // call that asks (calls that ask at once may each make it; the first
    // made is kept), and kept with the bytes; for any other bytes made at
    // each call. make must give the same for the same bytes.
    using BytesForm = std::function<Ref<Buffer<unsigned char>>(const Ref<Buffer<unsigned char>>&)>;
    static Ref<Buffer<unsigned char>> KeptForm(const Ref<Buffer<unsigned char>>& bytes, const BytesForm& make);

    // "fault" when there is one, else "params" when there is a list, else
    // nothing.
    void Save(TiXmlElement* element) override;
    // Loads "fault" (kept only when it counts as a fault), then "params".
    bool Load(TiXmlElement* element) override;
    void ToXml(TiXmlElement* element) { Save(element); }
    bool FromXml(TiXmlElement* element) { return Load(element); }

    Ref<Params> m_params;
    Ref<Exception> m_fault;
    mutable Ref<Net::HTTP::Cookies> m_cookies;
};

// A Response whose document element is "methodResponse".
class methodResponse : public Response {
    KV_DECLARE_CLASS(methodResponse, Response)
public:
    methodResponse() {}
    ~methodResponse() override;

    // A new response filled from the reply body (UTF-8 XML). Always returns
    // a response: a body that is not a "methodResponse" (or "Response")
    // document leaves it without parameters and fault.
    static Ref<Response> Parse(Ref<Buffer<unsigned char>> body);
};

// Parses length bytes as a UTF-8 XML document and loads its root element into
// target when target->CanLoad accepts the root's name. True when the text
// parsed, the root was accepted and Load returned true. The target is not
// referenced, so it may be an automatic or embedded object.
bool LoadDocument(const char* data, size_t length, SerializableObject* target);
bool LoadDocument(const char* data, size_t length, SerializableObject* target, const XmlLimits& limits);

// The element printed as compact XML (no indentation, no line breaks).
TString<char> PrintCompact(const TiXmlNode* node);

}  // namespace XMLRPC
}  // namespace Net
