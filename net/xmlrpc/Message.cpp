// The XML-RPC call and reply documents: writing and reading of values,
// parameter lists, calls, replies and faults.
#include "net/xmlrpc/Message.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Framework/XmlInput.h"
#include "net/xmlrpc/GzipPieces.h"
#include "platform/threadsafety.h"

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

Ref<Value> Value::Copy() const {
    Ref<Value> copy = new Value();
    copy->m_type = m_type;
    copy->m_text = m_text;
    copy->m_printed = m_printed;
    copy->m_loadedString = m_loadedString;
    copy->m_stringHoldsElement = m_stringHoldsElement;
    return copy;
}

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

// Whether a "string" element at or under element holds an element. A string
// holds text alone: the parser drops the blanks around such an element, so
// the text read would not be the text written.
bool StringHoldsElement(const TiXmlElement* element) {
    std::vector<const TiXmlElement*> open{element};
    while (!open.empty()) {
        const TiXmlElement* at = open.back();
        open.pop_back();
        const TiXmlElement* child = at->FirstChildElement();
        if (child && strcmp(at->Value(), "string") == 0) return true;
        for (; child; child = child->NextSiblingElement()) open.push_back(child);
    }
    return false;
}

}  // namespace

bool Value::Load(TiXmlElement* element) {
    if (!element) return false;
    // Text and comments are skipped; the first element is the content. One
    // with a string that holds an element is no value, and says so
    // (HoldsElementInString). One that holds no element is a string.
    m_loadedString.reset();
    m_stringHoldsElement = false;
    if (TiXmlElement* first = element->FirstChildElement()) {
        if (StringHoldsElement(first)) {
            m_text = TString<char>();
            m_stringHoldsElement = true;
            return true;
        }
        m_text = PrintCompact(first);
        m_loadedString = PlainStringOf(first);
        return true;
    }
    // A value without a type is a string (<value>text</value> is "text",
    // <value/> the empty string): its text, pieces, CDATA sections and
    // comments as they stand, read as the same text in a "string".
    TiXmlElement string("string");
    for (const TiXmlNode* child = element->FirstChild(); child; child = child->NextSibling())
        string.InsertEndChild(*child);
    m_text = PrintCompact(&string);
    m_loadedString = PlainStringOf(&string);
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

bool Request::HoldsElementInString() const {
    for (uint32_t i = 0; m_params && i < m_params->GetCount(); ++i) {
        Ref<Param> param = m_params->GetParam(i);
        Ref<Value> value = param ? param->GetValue() : Ref<Value>();
        if (value && value->HoldsElementInString()) return true;
    }
    return false;
}

Ref<Request> Request::Copy() const {
    Ref<Request> copy = new methodCall();
    copy->m_methodName = m_methodName;
    if (m_params) {
        Ref<Params> params = new Params();
        params->SetOwner(copy.Get());
        for (uint32_t i = 0; i < m_params->GetCount(); ++i) {
            Ref<Param> param = m_params->GetParam(i);
            Ref<Value> value = param ? param->GetValue() : Ref<Value>();
            Ref<Param> copied = new Param(value ? value->Copy() : Ref<Value>());
            copied->SetOwner(params.Get());
            if (copied->m_value) copied->m_value->SetOwner(copied.Get());
            params->Add(copied);
        }
        copy->m_params = params;
    }
    return copy;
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
    // The gzip form of what is served (the bytes, or the form made of them),
    // for the clients that accept one: made by the first call that asks for
    // it (kMaking meanwhile, when the others wait for it, up to kPackWait),
    // then kept with them. packedFrom: the buffer it was made of, set with
    // it (a call that asks for the other gets none).
    enum : int { kNone, kMaking, kMade, kNotSmaller };
    mutable std::atomic<int> packing{kNone};
    mutable Ref<Buffer<unsigned char>> packed;
    mutable const Buffer<unsigned char>* packedFrom = nullptr;
    mutable PlainMutex packLock;  // for the wait on packDone alone
    mutable std::condition_variable packDone;
    // The bytes' form to serve (KeptForm), once made: set once under
    // formLock, then formMade; read after formMade is seen, without the
    // lock (it never changes again).
    mutable PlainMutex formLock;
    mutable std::atomic<bool> formMade{false};
    mutable Ref<Buffer<unsigned char>> form;
};
PlainMutex g_keptReplyLock;
// The last few, the most recent first: one per listing kept at once (a
// filter of its own each).
std::vector<std::shared_ptr<const KeptReply>> g_keptReplies GUARDED_BY(g_keptReplyLock);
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
// again at every change (for the pieces around it: GzipPieces).
constexpr int kGzipLevel = 3;

// How long a call waits for the gzip form another call is making (about
// 0.6 ms for 100 services packed whole, half that after one report) before
// it sends the bytes as they are: twenty times the bytes cost more to seal,
// send and open than the wait.
constexpr auto kPackWait = std::chrono::milliseconds(5);

// The last few packings, the most recent first: a listing's next body
// (after one service's report) is packed from its last one, only the pieces
// around what changed again (GzipPieces). Each holds its body.
PlainMutex g_packingsLock;
std::vector<std::shared_ptr<const GzipPieces>> g_packings GUARDED_BY(g_packingsLock);
constexpr size_t kKeptPackings = 4;

// The bytes in the gzip format at kGzipLevel; empty when it fails or saves
// nothing.
Ref<Buffer<unsigned char>> Gzip(const Ref<Buffer<unsigned char>>& bytes) {
    const uint32_t size = bytes->GetCount();
    std::vector<std::shared_ptr<const GzipPieces>> kept;
    {
        PlainLock lock(g_packingsLock);
        kept = g_packings;
    }
    // Packed from the one whose first piece starts this body too (the same
    // listing a moment before), else from the latest.
    std::shared_ptr<const GzipPieces> before = kept.empty() ? nullptr : kept.front();
    for (const std::shared_ptr<const GzipPieces>& packing : kept) {
        const std::vector<GzipPieces::Piece>& pieces = packing->GetPieces();
        if (!pieces.empty() && pieces[0].length <= size &&
            memcmp(packing->GetBody()->GetData(), bytes->GetData(), pieces[0].length) == 0) {
            before = packing;
            break;
        }
    }
    std::shared_ptr<const GzipPieces> made = GzipPieces::Pack(bytes, before.get(), kGzipLevel);
    if (!made || made->GetGzipSize() >= size) return Ref<Buffer<unsigned char>>();
    {
        PlainLock lock(g_packingsLock);
        g_packings.insert(g_packings.begin(), made);
        if (g_packings.size() > kKeptPackings) g_packings.pop_back();
    }
    return made->GzipBytes();
}

Ref<Value> OnlyPrintedValue(const Ref<Params>& params, const Ref<Exception>& fault) {
    Ref<Param> only = !fault && params && params->GetCount() == 1 ? params->GetParam(0) : Ref<Param>();
    Ref<Value> value = only ? only->GetValue() : Ref<Value>();
    return value && value->m_printed && value->m_type.IsEmpty() ? value : Ref<Value>();
}

}  // namespace

Ref<Buffer<unsigned char>> Response::ToXmlBytes() const {
    // A reply with no value and no fault (a runner's report, once a second
    // from each) is always the same document: printed once, its bytes are
    // shared by every such reply, as a kept listing's are.
    if (!m_fault && m_params && m_params->GetCount() == 0) {
        static const Ref<Buffer<unsigned char>> kEmpty = [] {
            Response empty;
            empty.SetParams(new Params());
            TString<char> text = empty.ToXmlText();
            return Ref<Buffer<unsigned char>>(
                new Buffer<unsigned char>(reinterpret_cast<const unsigned char*>(text.GetString()), text.GetLength()));
        }();
        return kEmpty;
    }
    Ref<Value> printed = OnlyPrintedValue(m_params, m_fault);
    Ref<Buffer<char>> characters = printed ? printed->m_text.GetCharacters() : Ref<Buffer<char>>();
    if (characters) {
        PlainLock lock(g_keptReplyLock);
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
            PlainLock lock(g_keptReplyLock);
            // Calls that came at once with the same text all give the body
            // kept first, so that it is packed only once.
            for (const std::shared_ptr<const KeptReply>& kept : g_keptReplies)
                if (kept->text.GetCharacters().Get() == characters.Get()) return kept->bytes;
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

Ref<Buffer<unsigned char>> Response::KeptForm(const Ref<Buffer<unsigned char>>& bytes, const BytesForm& make) {
    std::shared_ptr<const KeptReply> reply;
    if (bytes) {
        PlainLock lock(g_keptReplyLock);
        for (const std::shared_ptr<const KeptReply>& kept : g_keptReplies)
            if (kept->bytes.Get() == bytes.Get()) {
                reply = kept;
                break;
            }
    }
    if (!reply) return make(bytes);
    if (reply->formMade.load(std::memory_order_acquire)) return reply->form;
    // Made outside the lock (a scan of the whole reply); kept once.
    Ref<Buffer<unsigned char>> form = make(bytes);
    PlainLock lock(reply->formLock);
    if (!reply->formMade.load(std::memory_order_relaxed)) {
        reply->form = form;
        reply->formMade.store(true, std::memory_order_release);
    }
    return reply->form;
}

Ref<Buffer<unsigned char>> Response::ToGzipBytes(const Ref<Buffer<unsigned char>>& bytes) {
    if (!bytes || bytes->GetCount() > kMostPackedBytes) return Ref<Buffer<unsigned char>>();
    std::shared_ptr<const KeptReply> reply;
    {
        PlainLock lock(g_keptReplyLock);
        // The kept bytes, or the form served for them (a listing whose text
        // held a character that is replaced when served).
        for (const std::shared_ptr<const KeptReply>& kept : g_keptReplies)
            if (kept->bytes.Get() == bytes.Get() ||
                (kept->formMade.load(std::memory_order_acquire) && kept->form.Get() == bytes.Get())) {
                reply = kept;
                break;
            }
    }
    if (!reply) return Ref<Buffer<unsigned char>>();
    // Only ever the packing of the very bytes asked for.
    auto made = [&]() -> Ref<Buffer<unsigned char>> {
        return reply->packedFrom == bytes.Get() ? reply->packed : Ref<Buffer<unsigned char>>();
    };
    int state = reply->packing.load(std::memory_order_acquire);
    if (state == KeptReply::kMade) return made();
    if (state == KeptReply::kNone &&
        reply->packing.compare_exchange_strong(state, KeptReply::kMaking, std::memory_order_acq_rel)) {
        // Made outside the lists' lock, then handed to those waiting.
        Ref<Buffer<unsigned char>> packed = Gzip(bytes);
        reply->packed = packed;
        reply->packedFrom = bytes.Get();
        reply->packing.store(packed ? KeptReply::kMade : KeptReply::kNotSmaller, std::memory_order_release);
        PlainLock lock(reply->packLock);
        reply->packDone.notify_all();
        return packed;
    }
    if (state == KeptReply::kMaking) {
        PlainUniqueLock lock(reply->packLock);
        reply->packDone.wait_for(lock.Native(), kPackWait, [&] {
            return reply->packing.load(std::memory_order_acquire) != KeptReply::kMaking;
        });
    }
    if (reply->packing.load(std::memory_order_acquire) == KeptReply::kMade) return made();
    return Ref<Buffer<unsigned char>>();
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
            std::string nameText = XmlElementText(nameElement);
            const char* name = nameText.c_str();
            TiXmlElement* memberValue = member->FirstChildElement("value");
            if (strcmp(name, "faultCode") == 0) {
                m_faultCode = memberValue ? XmlReadLong(memberValue, "int", -1) : -1;
            } else if (strcmp(name, "faultString") == 0) {
                TiXmlElement* text = memberValue ? memberValue->FirstChildElement("string") : nullptr;
                m_faultString = FromUtf8(XmlElementText(text).c_str());
            }
        }
    }
    return m_faultCode != -1 || !m_faultString.IsEmpty();
}

}  // namespace XMLRPC
}  // namespace Net
