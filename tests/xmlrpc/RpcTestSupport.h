// Helpers of the XML-RPC tests: the scripted Python server, Python's own
// codec run as a child, documents parsed from text, and files in a temporary
// folder.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "Framework/Serializable.h"
#include "tests/net/NetTestSupport.h"
#include "tests/support/Files.h"

namespace rpctest {

inline std::string Source(const char* name) { return std::string(KV_TEST_SOURCE_DIR) + "/xmlrpc/" + name; }

// The scripted server (rpc_server.py); port 0 when it did not start.
class RpcServer {
public:
    RpcServer() : m_child({"/usr/bin/python3", Source("rpc_server.py")}) { port = atoi(m_child.ReadLine().c_str()); }
    std::string Url(const std::string& path = "/xmlrpc/kestrevane/") const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
    int port = 0;

private:
    nettest::Child m_child;
};

// Runs codec.py with the arguments; its output file's text.
inline std::string Codec(const nettest::TempDir& dir, const std::string& mode, const std::string& input = "") {
    std::string out = dir / "out.txt";
    std::remove(out.c_str());
    if (input.empty()) {
        nettest::Run({"/usr/bin/python3", Source("codec.py"), mode, out});
    } else {
        std::string in = dir / "in.xml";
        WriteFile(in, input);
        nettest::Run({"/usr/bin/python3", Source("codec.py"), mode, in, out});
    }
    return ReadFile(out);
}

// A parsed document whose root element a test hands to Load.
class Doc {
public:
    explicit Doc(const std::string& text) {
        m_doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
        EXPECT_FALSE(m_doc.Error()) << text;
    }
    TiXmlElement* Root() { return m_doc.RootElement(); }

private:
    TiXmlDocument m_doc;
};

inline std::string Text(const TString<char>& s) { return std::string(s.GetString(), s.GetLength()); }
inline std::string Text(const TString<wchar_t>& s) { return Text(s.ToUtf8()); }

// The object's document without declaration.
inline std::string Xml(SerializableObject* object) { return Text(SerializableObject::SaveToString(object, true)); }

// Switches TinyXML's white-space condensing off, as every program does.
class KeepWhiteSpace : public ::testing::Environment {
public:
    void SetUp() override { XmlKeepWhiteSpace(); }
};

}  // namespace rpctest
