// The seam through which the service list opens the definition editor: the
// list's "Create Service", "Clone/Edit Service", "Edit Service" and a
// double-click on a row call OpenDefinitionEditor; the editor registers
// itself with SetDefinitionEditor when it is linked in. Until then nothing
// opens and the call answers an empty reference (as a cancelled editor).
//
// User-interface thread only.
#pragma once

#include <functional>

#include "gui/shell/core/KestrevaneProxy.h"
#include "model/Definition.h"

class QWidget;

enum class EditorMode {
    Create,  // a new service: from the template daemon, or the editor's default definition when it is empty
    Modify,  // an existing service: the editor works on a copy of the daemon
};

// Runs the editor modally over parent for the connection's server (host:
// the address every remote call names). The editor installs (Create) or
// updates (Modify) the service on the server itself and returns the daemon
// the server accepted, or the unchanged one when nothing was changed; an
// empty reference when the user cancelled or the server refused. It never
// changes the daemon it was given.
using DefinitionEditor = std::function<Ref<Sprocklet::Daemon>(
    QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<wchar_t>& host, Ref<Sprocklet::Daemon> daemon,
    EditorMode mode)>;

// Installs the editor (an empty function: none).
void SetDefinitionEditor(DefinitionEditor editor);
// Whether an editor is installed.
bool HasDefinitionEditor();
// Calls the installed editor; without one, an empty reference.
Ref<Sprocklet::Daemon> OpenDefinitionEditor(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<wchar_t>& host,
                                            Ref<Sprocklet::Daemon> daemon, EditorMode mode);
