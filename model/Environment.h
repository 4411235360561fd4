// The three small lists of a managed program besides its process: the
// environment variables added to the started program, mount pairs, and
// pop-up rules that tell the runner how to answer dialog boxes.
//
// Each item is one element whose fields are attributes, always all written;
// the item element name is fixed by its list ("Variable", "Mount", "Popup").
// Inside a program, variables and mounts share the "Environment" element and
// each list picks only its own item name from it.
//
// Thread safety: no locks; the runner's supervising thread only reads them
// (and builds a Popup's compiled expressions on that thread).
#pragma once

#include <boost/regex.hpp>

#include "Framework/XmlReadWatch.h"
#include "model/Conventions.h"
#include "platform/desktop.h"

namespace Sprocklet {

class Program;

class EnvironmentVariable : public SerializableObject {
    KV_DECLARE_CLASS(EnvironmentVariable, SerializableObject)
public:
    // Attributes "Name", "Value".
    void Save(TiXmlElement* element) override;
    // False for a null element; missing attributes give empty texts.
    bool Load(TiXmlElement* element) override;

    TString<wchar_t> Name;
    TString<wchar_t> Value;
};

class Mount : public SerializableObject {
    KV_DECLARE_CLASS(Mount, SerializableObject)
public:
    // Attributes "Source", "Target".
    void Save(TiXmlElement* element) override;
    bool Load(TiXmlElement* element) override;

    TString<wchar_t> Source;
    TString<wchar_t> Target;
};

// Title and Content are regular expressions for a dialog's title and static
// texts; Response is "#IDOK".."#IDCONTINUE" or a button caption.
class Popup : public SerializableObject {
    KV_DECLARE_CLASS(Popup, SerializableObject)
public:
    // Attributes "Title", "Content", "Response".
    void Save(TiXmlElement* element) override;
    bool Load(TiXmlElement* element) override;

    TString<wchar_t> Title;
    TString<wchar_t> Content;
    TString<wchar_t> Response;

    // Runner hook, on the supervising thread: tries this rule on one dialog
    // window of the program and gives its response when the rule matches.
    // True when the window is dealt with (the caller moves on to the next
    // window). Never throws. Neutral body: false.
    bool Answer(HWND window);

protected:
    KV_RUNTIME_STATE;
    // The runner's, never stored: the compiled forms of Title and Content,
    // built when it first needs them (empty after construction and
    // loading), and whether one of them cannot be compiled or proved too
    // costly to search; the rule is then skipped (and reported once). False
    // after construction.
    boost::wregex m_titleExpression;
    boost::wregex m_contentExpression;
    bool m_unusable = false;
};

// A list whose items are all written under one fixed element name.
template <class T>
class NamedItemList : public Collection<T> {
public:
    // One ItemName element per item, in list order.
    void Save(TiXmlElement* element) override {
        for (uint32_t i = 0; i < this->GetCount(); ++i) {
            Ref<T>& item = this->ItemAt(i);
            if (item) item->Save(XmlAddElement(element, ItemName()));
        }
    }
    // Empties the list first; false for a null element; then every child
    // element named ItemName (case-sensitive), in document order, becomes a
    // new item owned by this list, appended whatever its Load returned.
    bool Load(TiXmlElement* element) override {
        this->RemoveAll();
        if (!element) return false;
        const char* names[] = {ItemName()};
        XmlForEachNamed(element, names, [this](TiXmlElement* child, size_t) {
            Ref<T> item = new T();
            item->SetOwner(this);
            item->Load(child);
            this->Add(item);
        });
        return true;
    }

protected:
    virtual const char* ItemName() const = 0;
};

class EnvironmentVariables : public NamedItemList<EnvironmentVariable> {
    KV_DECLARE_CLASS(EnvironmentVariables, SerializableObject)
public:
    static Ref<EnvironmentVariables> Create(SerializableObject* owner);

    // Runner operations (neutral bodies: nothing added, the text unchanged,
    // no block).
    //
    // Appends a variable (names are not made unique).
    void AddVariable(TString<wchar_t> name, TString<wchar_t> value);
    // The text with every %Name% of the list replaced by its value, repeated
    // while references remain, within a bounded number of passes and length.
    TString<wchar_t> Expand(TString<wchar_t> text);
    // The environment block of a child: the list's variables (values
    // expanded), then this process's variables whose names the list does
    // not hold (ignoring case), each NUL-ended, and a final NUL. Empty when
    // the list is empty or this process's environment cannot be read.
    Ref<Buffer<wchar_t>> CreateBlock();

protected:
    const char* ItemName() const override { return "Variable"; }
};

class Mounts : public NamedItemList<Mount> {
    KV_DECLARE_CLASS(Mounts, SerializableObject)
public:
    static Ref<Mounts> Create(SerializableObject* owner);

protected:
    const char* ItemName() const override { return "Mount"; }
};

class Popups : public NamedItemList<Popup> {
    KV_DECLARE_CLASS(Popups, SerializableObject)
public:
    static Ref<Popups> Create(SerializableObject* owner);

    // Runner hook, one pop-up step of the supervision: answers the windows
    // of the program's process that match a rule. Neutral body: nothing.
    void Answer(Ref<Program> program);

protected:
    const char* ItemName() const override { return "Popup"; }
};

}  // namespace Sprocklet
