// Watching what a loader reads from a document. A check of a document (the
// definition check before an install) loads it with the model's own Load
// operations while a watcher listens on the loading thread; the readers of
// Serializable.h and the ones below tell the watcher every name they look
// for, every element they take and every field text they read, with the
// rule the reader applies to that text. What is read, and how, is the same
// whether or not a watcher listens: the watcher only learns it.
//
// The readers below are for the loaders of the model: a text field whose
// reader has a rule of its own (one of a list of names, a number read by a
// reader of its own, a pattern), and the items of a list picked by name.
//
// Thread safety: the watcher is per thread; a loader tells only the watcher
// of the thread it runs on.
#pragma once

#include <cstddef>
#include <cstring>

#include "Framework/Serializable.h"

// What a reader takes as written; any other text it reads as its default
// (or as far as it goes). An empty text always gives the default.
struct XmlTextRule {
    enum Kind {
        Text,      // any text
        Bool,      // TRUE, YES, 1, FALSE, NO, 0 (ignoring case)
        Int32,     // a decimal number of 32 bits with an optional sign
        UInt32,    // a decimal number from 0 to 4294967295
        UInt64,    // a decimal number from 0 to 2^64 - 1
        Float,     // a decimal number with an optional fraction
        DateTime,  // a date in the reader's format
        Time,      // a time of day in the reader's format
        Choice,    // one of names (ignoring case)
        Custom,    // what accepts takes; allowed says what that is
    };
    Kind kind = Text;
    const wchar_t* format = nullptr;     // DateTime, Time
    const char* const* names = nullptr;  // Choice
    size_t count = 0;                    // Choice: how many names
    bool (*accepts)(const TString<wchar_t>& text) = nullptr;  // Custom
    const char* allowed = nullptr;                            // Custom, for a person
};

class XmlReadWatcher {
public:
    virtual ~XmlReadWatcher() = default;
    // The loader looks for name among element's child elements; a field
    // reader (field) also takes an attribute of that name.
    virtual void Sought(const TiXmlElement* element, const char* name, bool field) = 0;
    // The loader took that element: the first child of a name it looked
    // for, or an item of a list.
    virtual void Taken(const TiXmlElement* element) = 0;
    // The loader read the text of element's field name: the text of the
    // child element of that name, or of the attribute (attribute true); with
    // the empty name, the text of element itself (an item of a list).
    virtual void Read(const TiXmlElement* element, const char* name, bool attribute, const char* text,
                      const XmlTextRule& rule) = 0;
};

// Sets this thread's watcher (null: none) and returns the one before.
XmlReadWatcher* XmlWatchReads(XmlReadWatcher* watcher);
// This thread's watcher, or null.
XmlReadWatcher* XmlReadsWatcher();

// XmlReadString with the reader's own rule told to a watcher.
TString<wchar_t> XmlReadText(TiXmlNode* node, const char* path, const TString<wchar_t>& def, const XmlTextRule& rule);
// XmlReadString of a field whose text names one of names (the caller maps
// it to a value, comparing ignoring case).
TString<wchar_t> XmlReadChoice(TiXmlNode* node, const char* path, const char* const* names, size_t count);

// Calls fn(child, index) for each child element of element whose name is
// one of names (compared with case), in document order, index being that of
// its name; other children are skipped. Nothing for a null element.
template <class Fn>
void XmlForEachNamed(TiXmlElement* element, const char* const* names, size_t count, Fn fn) {
    if (!element) return;
    XmlReadWatcher* watcher = XmlReadsWatcher();
    if (watcher)
        for (size_t i = 0; i < count; ++i) watcher->Sought(element, names[i], false);
    for (TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
        for (size_t i = 0; i < count; ++i) {
            if (strcmp(child->Value(), names[i]) != 0) continue;
            if (watcher) watcher->Taken(child);
            fn(child, i);
            break;
        }
    }
}

template <size_t N, class Fn>
void XmlForEachNamed(TiXmlElement* element, const char* const (&names)[N], Fn fn) {
    XmlForEachNamed(element, names, N, fn);
}
