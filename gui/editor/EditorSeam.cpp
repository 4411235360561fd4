/*
 * Registers one callback that opens the modal editor and hands back its result: the definition
 * after a successful install or update, or empty otherwise.
 */
#include "gui/editor/EditorSeam.h"

#include "gui/editor/EditorDlg.h"
#include "gui/shell/DefinitionEditorSeam.h"

void InstallDefinitionEditor() {
    SetDefinitionEditor([](QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<wchar_t>& host,
                           Ref<Sprocklet::Daemon> daemon, EditorMode mode) {
        return mode == EditorMode::Create ? CEditorDlg::CreateNew(parent, proxy, host, daemon)
                                          : CEditorDlg::Modify(parent, proxy, host, daemon);
    });
}
