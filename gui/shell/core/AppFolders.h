// The desktop application's folders: its data folder "Kestrevane/" under the
// user's application-data folder ($XDG_CONFIG_HOME, else ~/.config), which
// holds the settings, the connection list and the news cache, and the
// user's documents folder (exports start there).
#pragma once

#include "Framework/FileSystem.h"

// The data folder, ending in '/', created with its parents on first use and
// kept for the process (asked for again while it could not be found).
// Empty when no application-data folder can be determined.
Ref<FileSystem::Path> GetDataFolder();
// The user's documents folder (XDG documents, else the home folder).
Ref<FileSystem::Path> GetDocumentsFolder();

// "KestrevaneUI.xml", "Connections.xml" and "News.xml" in the data folder;
// empty texts when there is no data folder.
TString<wchar_t> GetSettingsFilePath();
TString<wchar_t> GetConnectionsFilePath();
TString<wchar_t> GetNewsCachePath();

// Forgets the kept data folder, so the next call looks again (tests that
// change $XDG_CONFIG_HOME).
void TEST_ResetDataFolder();
