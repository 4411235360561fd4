/*
 * Turns the redirection settings of a program into XML and back; no stream is opened or written
 * here. A Redirection passes each of its three elements to a child object, an output list builds a
 * File or Network for each element it knows, and a File may carry a list of rotation rules. In
 * both kinds of list an item gets its owner, then loads, then is added. These lists do not empty
 * themselves, so they count on being loaded once, when new.
 */
#include "model/Redirection.h"

#include "Framework/XmlReadWatch.h"

namespace Sprocklet {

// --- AbstractRedirection ----------------------------------------------------

void AbstractRedirection::Save(TiXmlElement*) {}

bool AbstractRedirection::Load(TiXmlElement* element) { return element != nullptr; }

namespace Output {
namespace Rotations {

// --- Size, Date -------------------------------------------------------------

void Size::Save(TiXmlElement* element) {
    XmlSetAttributeULong(element, "MaxSize", MaxSize);
    XmlSetAttributeBool(element, "Compress", Compress);
}

bool Size::Load(TiXmlElement* element) {
    if (!element) return false;
    // The default is 1048576 bytes, the constructor's value too. A stored 0 is kept and turns
    // rotation by size off.
    MaxSize = XmlReadULong(element, "MaxSize", 0x100000);
    Compress = XmlReadBool(element, "Compress", true);
    return true;
}

void Date::Save(TiXmlElement* element) {
    XmlSetAttributeString(element, "Format", Format);
    XmlSetAttributeBool(element, "Compress", Compress);
}

bool Date::Load(TiXmlElement* element) {
    if (!element) return false;
    // The text of the default format changes once per UTC day, which makes the rotation daily; a
    // format that also holds %H would change every hour.
    Format = XmlReadString(element, "Format", TString<wchar_t>(L"%Y-%m-%d"));
    Compress = XmlReadBool(element, "Compress", true);
    return true;
}

// --- Rotation ---------------------------------------------------------------

Ref<Rotation> Rotation::Create(SerializableObject* owner) {
    Ref<Rotation> list = new Rotation();
    list->SetOwner(owner);
    return list;
}

void Rotation::Save(TiXmlElement* element) { SaveItemsByClassName(*this, element); }

bool Rotation::Load(TiXmlElement* element) {
    if (!element) return false;
    static const char* const kRuleNames[] = {"Size", "Date"};
    // The second argument is the position of the child's name in kRuleNames: 0 for "Size", 1 for
    // "Date". A third name would need its own branch, since the else takes everything but 0.
    XmlForEachNamed(element, kRuleNames, [this](TiXmlElement* child, size_t kind) {
        Ref<AbstractRotation> rule;
        if (kind == 0)
            rule = new Size();
        else
            rule = new Date();
        rule->SetOwner(this);
        rule->Load(child);
        // Document order counts, because FindDue takes the first rule that is due: with Size
        // listed before Date and both due, Size is chosen.
        Add(rule);
    });
    return true;
}

}  // namespace Rotations

// --- File, Network ----------------------------------------------------------

File::~File() {}

void File::Save(TiXmlElement* element) {
    // Path is saved as it was entered, with its environment variables unexpanded; the expanded
    // path of an open file is kept apart in m_openPath and not saved.
    XmlSetAttributeString(element, "Path", Path);
    XmlSetAttributeBool(element, "Append", Append);
    SaveChild(element, "RotateOn", RotateOn);
}

bool File::Load(TiXmlElement* element) {
    if (!element) return false;
    Path = XmlReadString(element, "Path", TString<wchar_t>());
    Append = XmlReadBool(element, "Append", false);
    LoadChild(this, element, "RotateOn", RotateOn);
    return true;
}

void Network::Save(TiXmlElement* element) {
    XmlSetAttributeString(element, "Address", Address);
    XmlSetAttributeULong(element, "Port", Port);
}

bool Network::Load(TiXmlElement* element) {
    if (!element) return false;
    Address = XmlReadString(element, "Address", TString<wchar_t>());
    Port = XmlReadULong(element, "Port", 0);
    return true;
}

}  // namespace Output

// --- BaseOutput, StdOut, StdErr ---------------------------------------------

void BaseOutput::Save(TiXmlElement* element) { SaveItemsByClassName(*this, element); }

// StdOut and StdErr both inherit this, so a change to the format of one stream changes the other
// as well.
bool BaseOutput::Load(TiXmlElement* element) {
    if (!element) return false;
    static const char* const kOutputNames[] = {"File", "Network"};
    XmlForEachNamed(element, kOutputNames, [this](TiXmlElement* child, size_t kind) {
        Ref<AbstractOutput> output;
        if (kind == 0)
            output = new Output::File();
        else
            output = new Output::Network();
        output->SetOwner(this);
        output->Load(child);
        Add(output);
    });
    return true;
}

Ref<StdOut> StdOut::Create(SerializableObject* owner) {
    Ref<StdOut> list = new StdOut();
    list->SetOwner(owner);
    return list;
}

Ref<StdErr> StdErr::Create(SerializableObject* owner) {
    Ref<StdErr> list = new StdErr();
    list->SetOwner(owner);
    return list;
}

// --- StdIn ------------------------------------------------------------------

Ref<StdIn> StdIn::Create(SerializableObject* owner) {
    Ref<StdIn> input = new StdIn();
    input->SetOwner(owner);
    return input;
}

// The Input member is not written, so the presence of its element is all that a save and load keep
// of a StdIn.
void StdIn::Save(TiXmlElement*) {}

bool StdIn::Load(TiXmlElement* element) { return element != nullptr; }

// --- Redirection ------------------------------------------------------------

void Redirection::Save(TiXmlElement* element) {
    // The element names are given by role and not taken from the classes: StdIn carries the class
    // name "StdOut", so by class name input and output would look alike.
    SaveChild(element, "StandardOutput", StandardOutput);
    SaveChild(element, "StandardError", StandardError);
    SaveChild(element, "StandardInput", StandardInput);
}

bool Redirection::Load(TiXmlElement* element) {
    if (!element) return false;
    // A stream without an element keeps its old object, so loading a document that has only
    // "StandardOutput" into a used Redirection leaves the earlier error and input settings in
    // force.
    LoadChild(this, element, "StandardOutput", StandardOutput);
    LoadChild(this, element, "StandardError", StandardError);
    LoadChild(this, element, "StandardInput", StandardInput);
    return true;
}

}  // namespace Sprocklet
