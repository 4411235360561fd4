// The XML-RPC call and reply documents: writing and reading of values,
// parameter lists, calls, replies and faults.
#include "net/xmlrpc/Message.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>
#include <string>
#include <string_view>

#include "Framework/XmlInput.h"

namespace Net {
namespace XMLRPC {

bool LoadDocument(const char* data, size_t length, SerializableObject* target) {
    return LoadDocument(data, length, target, XmlLimits());
}

bool LoadDocument(const char* data, size_t length, SerializableObject* target, const XmlLimits& limits) {
    if (!data || !target) return false;
    TiXmlDocument document;
    if (!XmlParse(document, data, length, TIXML_ENCODING_UTF8, limits)) return false;
    TiXmlElement* root = document.RootElement();
    if (!root || !target->CanLoad(root->Value())) return false;
    return target->Load(root);
}

TString<char> PrintCompact(const TiXmlNode* node) {
    if (!node) return TString<char>();
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    node->Accept(&printer);
    return TString<char>(printer.CStr(), static_cast<uint32_t>(printer.Size()));
}

namespace {

// A node the printer writes out as "<" + text + ">", taking the text over
// (a listing of hundreds of kilobytes is not copied once more).
class PrintedNode : public TiXmlUnknown {
public:
    explicit PrintedNode(std::string&& text) { value = std::move(text); }
};

// What stands for a reply's one printed value while the rest of the reply is
// printed; no printed text holds it (a '<' in text is always escaped).
constexpr char kPrintedStandIn[] = "kv-printed-value";

}  // namespace

// --- Value -------------------------------------------------------------------

Value::~Value() {}

void Value::Save(TiXmlElement* element) {
    if (!element) return;
    if (!m_type.IsEmpty()) {
        XmlAddElement(element, m_type.GetString(), m_text.IsEmpty() ? nullptr : m_text.GetString());
        return;
    }
    if (IsPrintedElement()) {
        // Printed by our own printer: a node the printer writes out as
        // "<" + its value + ">" carries it unchanged, without parsing a large
        // listing again only to print it once more.
        element->LinkEndChild(new PrintedNode(std::string(m_text.GetString() + 1, m_text.GetLength() - 2)));
        return;
    }
    if (m_text.GetLength() > 0 && m_text.GetString()[0] == '<') {
        // Text built as XML (an array, a string element) becomes real child
        // XML; text that does not parse leaves the "value" element empty.
        TiXmlDocument document;
        if (!XmlParse(document, m_text.GetString(), m_text.GetLength()) || !document.FirstChild()) return;
        element->InsertEndChild(*document.FirstChild());
        return;
    }
    if (!m_text.IsEmpty()) element->LinkEndChild(new TiXmlText(m_text.GetString()));
}

namespace {

// The text of a "string" element that holds nothing but ASCII text, when
// printing the element and parsing it again surely gives that very text
// back; else null. The printer passes "&#x" through as written, and writes a
// control character as six bytes (a text that could grow past the parser's
// limit is left to it); bytes that are no valid UTF-8 may be read back
// grouped differently, so other than ASCII is left to the parser too.
std::shared_ptr<const std::string> PlainStringOf(const TiXmlElement* element) {
    if (strcmp(element->Value(), "string") != 0) return nullptr;
    const TiXmlNode* child = element->FirstChild();
    if (child && (child != element->LastChild() || !child->ToText())) return nullptr;
    const char* text = child ? child->Value() : "";
    size_t length = 0;
    for (; text[length]; ++length)
        if (static_cast<unsigned char>(text[length]) >= 0x80) return nullptr;
    if (length > XmlLimits().maxBytes / 8 || strstr(text, "&#x")) return nullptr;
    return std::make_shared<const std::string>(text, length);
}

}  // namespace

bool Value::Load(TiXmlElement* element) {
    if (!element) return false;
    // Text and comments are skipped; the first element is the content.
    m_loadedString.reset();
    if (TiXmlElement* first = element->FirstChildElement()) {
        m_text = PrintCompact(first);
        m_loadedString = PlainStringOf(first);
    }
    return true;
}

// --- Param, Params -------------------------------------------------------------

Param::~Param() {}

void Param::Save(TiXmlElement* element) {
    if (!element || !m_value) return;
    m_value->Save(XmlAddElement(element, "value"));
}

bool Param::Load(TiXmlElement* element) {
    if (!element) return false;
    Ref<Value> kept = m_value;
    Ref<Value> fresh = new Value();
    fresh->SetOwner(this);
    m_value = fresh;
    if (!fresh->Load(element->FirstChildElement("value"))) m_value = kept;
    return true;
}

Params::~Params() { m_params.RemoveAll(); }

Ref<Param> Params::GetParam(uint32_t index) const {
    if (index >= m_params.GetCount()) return Ref<Param>();
    return m_params[index];
}

void Params::Save(TiXmlElement* element) {
    if (!element) return;
    for (uint32_t i = 0; i < m_params.GetCount(); ++i) {
        TiXmlElement* param = XmlAddElement(element, "param");
        if (m_params[i]) m_params[i]->Save(param);
    }
}

bool Params::Load(TiXmlElement* element) {
    if (!element) return false;
    m_params.RemoveAll();
    for (TiXmlElement* child = element->FirstChildElement("param"); child;
         child = child->NextSiblingElement("param")) {
        Ref<Param> param = new Param();
        param->SetOwner(this);
        param->Load(child);
        m_params.Add(param);
    }
    return true;
}

// --- Request ---------------------------------------------------------------------

Request::~Request() {}
methodCall::~methodCall() {}

TString<char> Request::ToXmlText() const {
    methodCall document(TString<char>(m_methodName.GetString()), m_params);
    return SerializableObject::SaveToString(&document, false);
}

void Request::Save(TiXmlElement* element) {
    if (!element) return;
    XmlAddElement(element, "methodName", m_methodName.IsEmpty() ? nullptr : m_methodName.GetString());
    if (m_params) m_params->Save(XmlAddElement(element, "params"));
}

bool Request::Load(TiXmlElement* element) {
    if (!element) return false;
    m_methodName = XmlReadUtf8String(element, "methodName", TString<char>());
    Ref<Params> kept = m_params;
    Ref<Params> fresh = new Params();
    fresh->SetOwner(this);
    m_params = fresh;
    if (!fresh->Load(element->FirstChildElement("params"))) m_params = kept;
    return true;
}

Ref<Request> Request::Parse(Ref<Net::HTTP::Request> httpRequest, Ref<Buffer<unsigned char>> body) {
    return Parse(httpRequest, body, XmlLimits());
}

Ref<Request> Request::Parse(Ref<Net::HTTP::Request> httpRequest, Ref<Buffer<unsigned char>> body,
                            const XmlLimits& limits) {
    Ref<Request> call = new methodCall();
    if (body && body->GetCount() > 0)
        LoadDocument(reinterpret_cast<const char*>(body->GetData()), body->GetCount(), call.Get(), limits);
    call->m_httpRequest = httpRequest;
    return call;
}

// --- Response ----------------------------------------------------------------------

Response::~Response() {}
methodResponse::~methodResponse() {}

namespace {

// A reply of one printed value (a listing of hundreds of kilobytes) is
// printed around a short stand-in that the value's text then replaces,
// instead of passing the large text through the printer: the reply's text
// is head + value + tail.
struct SplicedReply {
    TString<char> frame;
    size_t head = 0;  // bytes of frame before the stand-in
    size_t tail = 0;  // where the rest of frame begins
    TString<char> text;
    size_t textLength = 0;
};

bool SpliceReply(const Ref<Params>& params, const Ref<Exception>& fault, SplicedReply* out) {
    Ref<Param> only = !fault && params && params->GetCount() == 1 ? params->GetParam(0) : Ref<Param>();
    Ref<Value> value = only ? only->GetValue() : Ref<Value>();
    if (!value || !value->m_printed || !value->m_type.IsEmpty()) return false;
    // IsPrintedElement, with the length of a large text looked for once.
    TString<char> text = value->GetText();
    size_t textLength = text.GetLength();
    if (textLength <= 2 || text.GetString()[0] != '<' || text.GetString()[textLength - 1] != '>') return false;
    std::string marker = std::string("<") + kPrintedStandIn + ">";
    Ref<Value> standIn = new Value("", TString<char>(marker.c_str()));
    standIn->SetPrinted(true);
    methodResponse document;
    document.m_params = new Params();
    document.m_params->AddValue(standIn);
    out->frame = SerializableObject::SaveToString(&document, false);
    std::string_view frame(out->frame.GetString(), out->frame.GetLength());
    size_t at = frame.find(marker);
    if (at == std::string_view::npos) return false;
    out->head = at;
    out->tail = at + marker.size();
    out->text = text;
    out->textLength = textLength;
    return true;
}

}  // namespace

TString<char> Response::ToXmlText() const {
    SplicedReply spliced;
    if (SpliceReply(m_params, m_fault, &spliced)) {
        std::string_view frame(spliced.frame.GetString(), spliced.frame.GetLength());
        std::string whole;
        whole.reserve(frame.size() - (spliced.tail - spliced.head) + spliced.textLength);
        whole.append(frame.substr(0, spliced.head));
        whole.append(spliced.text.GetString(), spliced.textLength);
        whole.append(frame.substr(spliced.tail));
        return TString<char>(whole.data(), static_cast<uint32_t>(whole.size()));
    }
    methodResponse document;
    document.m_params = m_params;
    document.m_fault = m_fault;
    return SerializableObject::SaveToString(&document, false);
}

namespace {

// The body of the last large reply of one printed value, with that value's
// text: a listing whose text is kept between calls (the very same text
// object) gets the same body, without copying the listing again. The text
// held here keeps its characters from being changed in place or freed (a
// shared text is copied before any change).
struct KeptReply {
    TString<char> text;
    Ref<Buffer<unsigned char>> bytes;
    // The gzip form of the bytes, for the clients that accept one: made by
    // the first call that asks for it (kMaking meanwhile, when the others
    // send the bytes as they are), then kept with them.
    enum : int { kNone, kMaking, kMade, kNotSmaller };
    mutable std::atomic<int> packing{kNone};
    mutable Ref<Buffer<unsigned char>> packed;
};
std::mutex g_keptReplyLock;
// The last few, the most recent first: one per listing kept at once (a
// filter of its own each).
std::vector<std::shared_ptr<const KeptReply>> g_keptReplies;
constexpr size_t kKeptReplies = 8;
constexpr uint32_t kKeptReplyBytes = 64 * 1024;

// Bodies larger than this are not packed: a client's own limit on what it
// unpacks (some stop at 20 MB) must never refuse a reply it would take as it
// is.
constexpr uint32_t kMostPackedBytes = 16 * 1024 * 1024;

// The level the bytes are packed at. A listing of 100 services (327 KB)
// packs at level 1 to 19 KB and at level 3 to 15 KB in the same time (about
// 0.6 ms); the longer matches of level 3 also unpack about a sixth faster
// at the client, which unpacks every answer. Higher levels save a few
// kilobytes more for two to eight times the packing, which a listing pays
// again at every change.
constexpr int kGzipLevel = 3;

// A packed body is made of segments, each a run of deflate blocks that ends
// on a byte boundary, so that the segments of the last body packed can be
// used again in the next one. A listing changes one service at a time
// between two calls (a report): only the segments whose bytes changed, and
// the one after each (whose matches may reach back into them), are packed
// again, instead of the whole body (about 0.6 ms for 327 KB).
//
// The window is 8 KB, so a segment refers back at most 8 KB: a segment is
// the same again when its own bytes and the 8 KB before it are. A segment
// ends after every fourth "</value>" (an array's element) once it holds at
// least 4 KB: its ends follow the elements, so a status that grows by a
// byte moves no segment of the others. A body of no array is one segment,
// packed whole as before.
constexpr int kGzipWindowBits = 13;
constexpr uint32_t kGzipReach = 1u << kGzipWindowBits;
constexpr int kElementsPerSegment = 4;
constexpr uint32_t kLeastSegmentBytes = 4096;

struct PackedSegment {
    uint32_t begin = 0, end = 0;  // in the body packed
    bool last = false;            // ends the body (its last block is marked final)
    uLong crc = 0;
    std::string packed;           // its deflate blocks
};

// A body as it was packed: the bytes (held, never changed) and its segments.
struct PackedBody {
    Ref<Buffer<unsigned char>> bytes;
    std::vector<PackedSegment> segments;
};
std::mutex g_lastPackedLock;
std::shared_ptr<const PackedBody> g_lastPacked;

std::vector<uint32_t> SegmentEnds(const unsigned char* bytes, uint32_t size) {
    static constexpr std::string_view kEnd = "</value>";
    std::string_view body(reinterpret_cast<const char*>(bytes), size);
    std::vector<uint32_t> ends;
    uint32_t begin = 0;
    int elements = 0;
    for (size_t at = body.find(kEnd); at != std::string_view::npos; at = body.find(kEnd, at)) {
        at += kEnd.size();
        if (++elements % kElementsPerSegment != 0 || at - begin < kLeastSegmentBytes || at >= size) continue;
        ends.push_back(static_cast<uint32_t>(at));
        begin = static_cast<uint32_t>(at);
    }
    ends.push_back(size);
    return ends;
}

// The packer of this thread, made once: its 8 KB window and tables are set
// up again by a reset, not allocated for every body.
class Packer {
public:
    Packer() {
        m_ok = deflateInit2(&m_stream, kGzipLevel, Z_DEFLATED, -kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Packer() {
        if (m_ok) deflateEnd(&m_stream);
    }
    Packer(const Packer&) = delete;
    Packer& operator=(const Packer&) = delete;

    // Packs segments [first, end) of the body after a reset, with the bytes
    // before the first as what they may refer to.
    bool Pack(const unsigned char* bytes, std::vector<PackedSegment>& segments, size_t first, size_t end) {
        if (!m_ok || deflateReset(&m_stream) != Z_OK) return false;
        uint32_t from = segments[first].begin;
        uint32_t reach = from < kGzipReach ? from : kGzipReach;
        if (reach > 0 && deflateSetDictionary(&m_stream, bytes + from - reach, reach) != Z_OK) return false;
        for (size_t k = first; k < end; ++k) {
            PackedSegment& segment = segments[k];
            uint32_t size = segment.end - segment.begin;
            segment.crc = crc32_z(crc32_z(0, nullptr, 0), bytes + segment.begin, size);
            segment.packed.resize(deflateBound(&m_stream, size) + 16);
            m_stream.next_in = const_cast<unsigned char*>(bytes + segment.begin);
            m_stream.avail_in = size;
            m_stream.next_out = reinterpret_cast<Bytef*>(segment.packed.data());
            m_stream.avail_out = static_cast<uInt>(segment.packed.size());
            int result = deflate(&m_stream, segment.last ? Z_FINISH : Z_SYNC_FLUSH);
            if (segment.last ? result != Z_STREAM_END : (result != Z_OK || m_stream.avail_in != 0 || m_stream.avail_out == 0))
                return false;
            segment.packed.resize(segment.packed.size() - m_stream.avail_out);
        }
        return true;
    }

private:
    z_stream m_stream{};
    bool m_ok = false;
};

// Whether segment of the new body is a segment of the last one as it was
// packed: the same bytes, the same reach before it, and as last or not.
bool IsSameSegment(const unsigned char* bytes, const PackedSegment& segment, const PackedBody& was,
                   const PackedSegment& old) {
    if (segment.last != old.last || segment.end - segment.begin != old.end - old.begin) return false;
    uint32_t reach = segment.begin < kGzipReach ? segment.begin : kGzipReach;
    uint32_t oldReach = old.begin < kGzipReach ? old.begin : kGzipReach;
    if (reach != oldReach) return false;
    return memcmp(bytes + segment.begin - reach, was.bytes->GetData() + old.begin - reach,
                  segment.end - segment.begin + reach) == 0;
}

// The bytes in the gzip format at kGzipLevel, its segments kept for the
// next body; empty when it fails or saves nothing.
Ref<Buffer<unsigned char>> Gzip(const Ref<Buffer<unsigned char>>& source) {
    const unsigned char* bytes = source->GetData();
    uint32_t size = source->GetCount();
    std::shared_ptr<const PackedBody> was;
    {
        std::lock_guard<std::mutex> lock(g_lastPackedLock);
        was = g_lastPacked;
    }
    auto body = std::make_shared<PackedBody>();
    body->bytes = source;
    uint32_t begin = 0;
    for (uint32_t end : SegmentEnds(bytes, size)) {
        PackedSegment segment;
        segment.begin = begin;
        segment.end = end;
        segment.last = end == size;
        body->segments.push_back(std::move(segment));
        begin = end;
    }
    std::vector<PackedSegment>& segments = body->segments;
    // The last body's segments in their order: each new segment is looked
    // for from where the last match was found on.
    std::vector<bool> kept(segments.size(), false);
    if (was) {
        size_t next = 0;
        for (size_t k = 0; k < segments.size(); ++k) {
            for (size_t o = next; o < was->segments.size() && o < next + 4; ++o)
                if (IsSameSegment(bytes, segments[k], *was, was->segments[o])) {
                    segments[k].crc = was->segments[o].crc;
                    segments[k].packed = was->segments[o].packed;
                    kept[k] = true;
                    next = o + 1;
                    break;
                }
        }
    }
    static thread_local Packer packer;
    for (size_t k = 0; k < segments.size();) {
        if (kept[k]) {
            ++k;
            continue;
        }
        size_t end = k;
        while (end < segments.size() && !kept[end]) ++end;
        if (!packer.Pack(bytes, segments, k, end)) return Ref<Buffer<unsigned char>>();
        k = end;
    }
    // The gzip header (no name, no time, as zlib writes it on this system),
    // the segments, then the check and the length.
    static const unsigned char kHeader[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
    size_t made = sizeof kHeader + 8;
    for (const PackedSegment& segment : segments) made += segment.packed.size();
    if (made >= size) return Ref<Buffer<unsigned char>>();
    Ref<Buffer<unsigned char>> packed = new Buffer<unsigned char>(static_cast<uint32_t>(made), false);
    unsigned char* out = packed->GetData();
    memcpy(out, kHeader, sizeof kHeader);
    out += sizeof kHeader;
    uLong crc = crc32_z(0, nullptr, 0);
    for (const PackedSegment& segment : segments) {
        memcpy(out, segment.packed.data(), segment.packed.size());
        out += segment.packed.size();
        crc = crc32_combine(crc, segment.crc, static_cast<z_off_t>(segment.end - segment.begin));
    }
    for (int i = 0; i < 4; ++i) *out++ = static_cast<unsigned char>(crc >> (8 * i));
    for (int i = 0; i < 4; ++i) *out++ = static_cast<unsigned char>(size >> (8 * i));
    std::lock_guard<std::mutex> lock(g_lastPackedLock);
    g_lastPacked = std::move(body);
    return packed;
}

Ref<Value> OnlyPrintedValue(const Ref<Params>& params, const Ref<Exception>& fault) {
    Ref<Param> only = !fault && params && params->GetCount() == 1 ? params->GetParam(0) : Ref<Param>();
    Ref<Value> value = only ? only->GetValue() : Ref<Value>();
    return value && value->m_printed && value->m_type.IsEmpty() ? value : Ref<Value>();
}

}  // namespace

Ref<Buffer<unsigned char>> Response::ToXmlBytes() const {
    Ref<Value> printed = OnlyPrintedValue(m_params, m_fault);
    Ref<Buffer<char>> characters = printed ? printed->m_text.GetCharacters() : Ref<Buffer<char>>();
    if (characters) {
        std::lock_guard<std::mutex> lock(g_keptReplyLock);
        for (const std::shared_ptr<const KeptReply>& kept : g_keptReplies)
            if (kept->text.GetCharacters().Get() == characters.Get()) return kept->bytes;
    }
    SplicedReply spliced;
    if (SpliceReply(m_params, m_fault, &spliced)) {
        size_t frameLength = spliced.frame.GetLength();
        size_t size = frameLength - (spliced.tail - spliced.head) + spliced.textLength;
        Ref<Buffer<unsigned char>> bytes = new Buffer<unsigned char>(static_cast<uint32_t>(size), false);
        unsigned char* p = bytes->GetData();
        memcpy(p, spliced.frame.GetString(), spliced.head);
        memcpy(p + spliced.head, spliced.text.GetString(), spliced.textLength);
        memcpy(p + spliced.head + spliced.textLength, spliced.frame.GetString() + spliced.tail,
               frameLength - spliced.tail);
        if (characters && bytes->GetCount() >= kKeptReplyBytes &&
            spliced.text.GetCharacters().Get() == characters.Get()) {
            auto fresh = std::make_shared<KeptReply>();
            fresh->text = spliced.text;
            fresh->bytes = bytes;
            std::lock_guard<std::mutex> lock(g_keptReplyLock);
            // A body whose text nobody else holds any more (its listing
            // changed since) can never be asked for again.
            g_keptReplies.erase(std::remove_if(g_keptReplies.begin(), g_keptReplies.end(),
                                               [](const std::shared_ptr<const KeptReply>& kept) {
                                                   // Two references: the kept text's and this copy.
                                                   auto characters = kept->text.GetCharacters();
                                                   return !characters || characters->GetRefCount() <= 2;
                                               }),
                                g_keptReplies.end());
            if (g_keptReplies.size() >= kKeptReplies) g_keptReplies.pop_back();
            g_keptReplies.insert(g_keptReplies.begin(), std::move(fresh));
        }
        return bytes;
    }
    TString<char> text = ToXmlText();
    return new Buffer<unsigned char>(reinterpret_cast<const unsigned char*>(text.GetString()), text.GetLength());
}

Ref<Buffer<unsigned char>> Response::ToGzipBytes(const Ref<Buffer<unsigned char>>& bytes) {
    if (!bytes || bytes->GetCount() > kMostPackedBytes) return Ref<Buffer<unsigned char>>();
    std::shared_ptr<const KeptReply> reply;
    {
        std::lock_guard<std::mutex> lock(g_keptReplyLock);
        for (const std::shared_ptr<const KeptReply>& kept : g_keptReplies)
            if (kept->bytes.Get() == bytes.Get()) {
                reply = kept;
                break;
            }
    }
    if (!reply) return Ref<Buffer<unsigned char>>();
    int state = reply->packing.load(std::memory_order_acquire);
    if (state == KeptReply::kMade) return reply->packed;
    if (state != KeptReply::kNone ||
        !reply->packing.compare_exchange_strong(state, KeptReply::kMaking, std::memory_order_acq_rel))
        return Ref<Buffer<unsigned char>>();
    // Made outside the lock: the others meanwhile send the bytes unpacked.
    Ref<Buffer<unsigned char>> packed = Gzip(bytes);
    reply->packed = packed;
    reply->packing.store(packed ? KeptReply::kMade : KeptReply::kNotSmaller, std::memory_order_release);
    return packed;
}

void Response::Save(TiXmlElement* element) {
    if (!element) return;
    if (m_fault) {
        m_fault->Save(XmlAddElement(element, "fault"));
        return;
    }
    if (m_params) m_params->Save(XmlAddElement(element, "params"));
}

bool Response::Load(TiXmlElement* element) {
    if (!element) return false;
    // A reply without a fault element (every success) makes no fault record.
    if (TiXmlElement* faultElement = element->FirstChildElement("fault")) {
        Ref<Exception> keptFault = m_fault;
        Ref<Exception> fault = Exception::Create(this);
        m_fault = fault;
        if (!fault->Load(faultElement)) m_fault = keptFault;
    }

    Ref<Params> keptParams = m_params;
    Ref<Params> params = new Params();
    params->SetOwner(this);
    m_params = params;
    if (!params->Load(element->FirstChildElement("params"))) m_params = keptParams;
    return true;
}

Ref<Response> methodResponse::Parse(Ref<Buffer<unsigned char>> body) {
    Ref<Response> response = new methodResponse();
    if (body && body->GetCount() > 0)
        LoadDocument(reinterpret_cast<const char*>(body->GetData()), body->GetCount(), response.Get());
    return response;
}

// --- Exception -----------------------------------------------------------------------

Exception::~Exception() {}

Exception::Exception(int32_t faultCode, const TString<wchar_t>& faultString) : m_faultCode(faultCode) {
    const wchar_t* text = faultString.GetString() ? faultString.GetString() : L"";
    size_t length = faultString.GetLength();
    while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n')) --length;
    m_faultString = length == faultString.GetLength() ? faultString : TString<wchar_t>(std::wstring(text, length).c_str());
}

Ref<Exception> Exception::Create(SerializableObject* owner) {
    Ref<Exception> fault = new Exception();
    fault->SetOwner(owner);
    return fault;
}

Ref<Exception> Exception::Create(int32_t faultCode, const wchar_t* faultString) {
    return Ref<Exception>(new Exception(faultCode, TString<wchar_t>(faultString)));
}

void Exception::Save(TiXmlElement* element) {
    if (!element) return;
    TiXmlElement* structure = XmlAddElement(XmlAddElement(element, "value"), "struct");

    TiXmlElement* code = XmlAddElement(structure, "member");
    XmlAddElement(code, "name", "faultCode");
    XmlAddElement(XmlAddElement(code, "value"), "int", TString<char>::Formatted("%d", m_faultCode).GetString());

    TiXmlElement* text = XmlAddElement(structure, "member");
    XmlAddElement(text, "name", "faultString");
    TString<char> utf8 = m_faultString.ToUtf8();
    XmlAddElement(XmlAddElement(text, "value"), "string", utf8.IsEmpty() ? nullptr : utf8.GetString());
}

bool Exception::Load(TiXmlElement* element) {
    if (!element) return false;
    TiXmlElement* value = element->FirstChildElement("value");
    TiXmlElement* structure = value ? value->FirstChildElement("struct") : nullptr;
    if (structure) {
        for (TiXmlElement* member = structure->FirstChildElement("member"); member;
             member = member->NextSiblingElement("member")) {
            TiXmlElement* nameElement = member->FirstChildElement("name");
            const char* name = nameElement ? nameElement->GetText() : nullptr;
            if (!name) continue;
            TiXmlElement* memberValue = member->FirstChildElement("value");
            if (strcmp(name, "faultCode") == 0) {
                m_faultCode = memberValue ? XmlReadLong(memberValue, "int", -1) : -1;
            } else if (strcmp(name, "faultString") == 0) {
                TiXmlElement* text = memberValue ? memberValue->FirstChildElement("string") : nullptr;
                m_faultString = FromUtf8(text ? text->GetText() : nullptr);
            }
        }
    }
    return m_faultCode != -1 || !m_faultString.IsEmpty();
}

}  // namespace XMLRPC
}  // namespace Net
