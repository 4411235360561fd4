// The XML-RPC value decoders: the bytes as a reply, whose values go through
// every client (lenient) decoder, and as a call, whose parameters go
// through every server (strict) decoder; what decodes is encoded again.
#include <cstdint>

#include "fuzz/FuzzSupport.h"
#include "net/xmlrpc/Encoding.h"
#include "remote/ConfigTypes.h"
#include "remote/DaemonTypes.h"
#include "remote/StatusTypes.h"
#include "remote/SystemTypes.h"

using namespace Net::XMLRPC;

namespace {

// Encodes a decoded object back into a value and drops the result, since only the run through the
// encoder matters. A decoder that refused its value gives an empty reference, which must be
// skipped here.
template <class T>
void Object(Ref<T> object) {
    if (object) ObjectToValue(object.Get());
}

// Re-encodes an array element by element. The array itself may be empty when decoding failed;
// single empty elements are left to the test in Object.
template <class T>
void Array(Ref<ObjArray<Ref<T>>> array) {
    if (!array) return;
    for (uint32_t i = 0; i < array->GetCount(); ++i) Object((*array)[i]);
}

// Hands the same value to each decoder whatever type it holds, so a struct also reaches the
// integer decoder and mismatches get exercised as much as matches.
void DecodeLeniently(Ref<Value> value) {
    ValueToInt(value);
    ValueToBool(value);
    if (Ref<TStrings<wchar_t>> strings = ValueToStrings(value)) StringsToValue(*strings);
    Object(ValueToObject<Kestrevane::Config>(value));
    Object(ValueToObject<Kestrevane::UserPreferences>(value));
    Object(ValueToObject<Kestrevane::UserAccount>(value));
    Object(ValueToObject<Kestrevane::SystemInfo>(value));
    Object(ValueToObject<Kestrevane::DaemonStatus>(value));
    Array(ValueToArray<Kestrevane::DaemonWithStatus>(value));
    Array(ValueToArray<Kestrevane::DaemonStatus>(value));
    Array(ValueToArray<Kestrevane::HardwareProfile>(value));
    Array(ValueToArray<Kestrevane::DriveInfo>(value));
    Array(ValueToArray<Kestrevane::DirectoryInfo>(value));
    Array(ValueToArray<Kestrevane::FileInfo>(value));
    Array(ValueToArray<Sprocklet::Daemon>(value));
}

void DecodeStrictly(Ref<Value> value) {
    Strict::ValueToInt(value);
    Strict::ValueToBool(value);
    Strict::ValueToStrings(value);
    if (Ref<TString<wchar_t>> text = Strict::ValueToString(value)) StringToValue(*text);
    Object(Strict::ValueToObject<Sprocklet::Daemon>(value));
    Object(Strict::ValueToObject<Kestrevane::Config>(value));
    Object(Strict::ValueToObject<Kestrevane::UserPreferences>(value));
    Object(Strict::ValueToObject<Kestrevane::DaemonStatus>(value));
    Array(Strict::ValueToArray<Sprocklet::Daemon>(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Ref<Buffer<unsigned char>> body = new Buffer<unsigned char>(data, static_cast<uint32_t>(size));
    Ref<Response> reply = methodResponse::Parse(body);
    // In XML-RPC a fault reply carries no parameters, so their absence is normal; the reply is
    // still written out as XML below.
    if (Ref<Params> params = reply->GetParams())
        for (uint32_t i = 0; i < params->GetCount(); ++i)
            if (Ref<Param> param = params->GetParam(i)) DecodeLeniently(param->GetValue());
    reply->ToXmlText();

    Ref<methodCall> call = new methodCall();
    // The same bytes are read a second time, now as a call. Only a document that loads is decoded
    // and written again.
    if (LoadDocument(reinterpret_cast<const char*>(data), size, call.Get())) {
        if (Ref<Params> params = call->GetParams())
            for (uint32_t i = 0; i < params->GetCount(); ++i)
                if (Ref<Param> param = params->GetParam(i)) DecodeStrictly(param->GetValue());
        call->ToXmlText();
    }
    // Runs for each input that gets this far, whether or not it loaded as a call.
    kvfuzz::CheckXmlWalk(data, size);
    return 0;
}
