// Reading and writing the desktop application's own XML files (settings,
// connection list, news cache) so that neither a crash nor a damaged file
// loses what the user had:
//   - a document is written to a temporary file in the same folder, flushed
//     to disk and renamed over the old file, so the old file stays whole
//     until the new one is complete;
//   - a file that exists but does not load is renamed to "<name>.bad"
//     (replacing an older one) and a report is kept for the user, instead of
//     being silently overwritten by defaults.
//
// Thread safety: any thread; the reports are kept under a lock.
#pragma once

#include "Framework/Serializable.h"

namespace SettingsFiles {

// Writes the object's document (declaration and root element) to the path.
// False when the temporary file cannot be made or written, or the rename
// fails; the file at the path is then unchanged.
bool SaveDocument(const TString<wchar_t>& path, SerializableObject* object);

enum class LoadResult {
    Missing,     // no file at the path
    Loaded,      // the object was loaded from it
    Unreadable,  // it exists but did not load: kept as "<path>.bad" and reported
};

// Loads the document at the path into the object (SerializableObject::
// LoadFromFile: the root's name must pass CanLoad, Load must succeed).
LoadResult LoadDocument(const TString<wchar_t>& path, Ref<SerializableObject> object);

// Renames the file to "<path>.bad" and records the report text; the new path,
// empty when the rename failed (the report then names the file alone).
TString<wchar_t> KeepAsBad(const TString<wchar_t>& path);

// The reports recorded since the last call, oldest first; the list is
// emptied. The application shows them once its window is up.
TStrings<wchar_t> TakeReports();

}  // namespace SettingsFiles
