/*
 * Keeps the one editor function in a function-local static, made on first use, so that a
 * registration during another file's static initialisation already finds it constructed.
 */
#include "gui/shell/DefinitionEditorSeam.h"

namespace {

DefinitionEditor& Installed() {
    static DefinitionEditor editor;
    return editor;
}

}  // namespace

void SetDefinitionEditor(DefinitionEditor editor) { Installed() = std::move(editor); }

bool HasDefinitionEditor() { return bool(Installed()); }

Ref<Sprocklet::Daemon> OpenDefinitionEditor(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<wchar_t>& host,
                                            Ref<Sprocklet::Daemon> daemon, EditorMode mode) {
    if (!Installed()) return Ref<Sprocklet::Daemon>();
    return Installed()(parent, proxy, host, daemon, mode);
}
