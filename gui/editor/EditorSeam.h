// Puts the definition editor behind the service list's seam: Create runs
// CEditorDlg::CreateNew, Modify runs CEditorDlg::Modify. Called once when
// the program starts.
#pragma once

void InstallDefinitionEditor();
