// Requests through a Connector in the network tests: a GET and the body of
// a response as text.
#pragma once

#include <string>

#include "net/http/Connector.h"

inline std::string Body(Ref<Net::HTTP::Response> r) {
    if (!r || !r->GetData()) return "";
    return std::string(reinterpret_cast<const char*>(r->GetData()->GetBytes()), r->GetData()->GetSize());
}

inline Ref<Net::HTTP::Response> Get(Net::HTTP::Connector& c, const std::string& url) {
    return c.Send(Ref<Net::HTTP::Request>(new Net::HTTP::Request("GET", url.c_str())));
}
