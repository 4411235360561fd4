/*
 * Maps between the explorer's tree and path strings, and formats what its rows and dialogs show.
 * SeparatorOfRoot picks the separator that ItemPath and LocatePath take as an argument; ItemPath
 * builds a path from tree texts, and LocatePath splits one back into a drive and folder names.
 * Result relies on the tree path ending in a separator, as ItemPath leaves it.
 */
#include "gui/editor/core/ExplorerRules.h"

#include <QStringList>
#include <string>

namespace explorer {

wchar_t SeparatorOfRoot(const TString<wchar_t>& driveRoot) {
    uint32_t n = driveRoot.GetLength();
    if (n > 0 && driveRoot.GetString()[n - 1] == L'\\') return L'\\';
    return L'/';
}

TString<wchar_t> ItemPath(const std::vector<TString<wchar_t>>& texts, wchar_t separator) {
    std::wstring joined;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i) joined += separator;
        joined.append(texts[i].GetString(), texts[i].GetLength());
    }
    // With '/' the texts "/", "home" and "logs" join to "//home/logs/", which the loop below
    // reduces to "/home/logs/".
    joined += separator;
    std::wstring single;
    for (wchar_t c : joined)
        if (!(c == separator && !single.empty() && single.back() == separator)) single += c;
    return TString<wchar_t>(single.c_str(), static_cast<uint32_t>(single.size()));
}

bool LocatePath(const TString<wchar_t>& path, const std::vector<TString<wchar_t>>& driveRoots, wchar_t separator,
                int* driveIndex, std::vector<TString<wchar_t>>* folders) {
    std::wstring text(path.GetString(), path.GetLength());
    int best = -1;
    size_t bestLength = 0;
    for (size_t i = 0; i < driveRoots.size(); ++i) {
        std::wstring root(driveRoots[i].GetString(), driveRoots[i].GetLength());
        if (root.empty() || text.compare(0, root.size(), root) != 0) continue;
        // The longest root wins, and the first one among equals. With roots "/" and "/home/", the
        // path "/home/data" gives drive 1 and folder "data", but "/home" gives drive 0 and folder
        // "home".
        if (best < 0 || root.size() > bestLength) {
            best = static_cast<int>(i);
            bestLength = root.size();
        }
    }
    if (best < 0) return false;
    *driveIndex = best;
    folders->clear();
    std::wstring part;
    // Runs one step past the last character so that a final name without a separator after it is
    // stored too.
    for (size_t i = bestLength; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == separator) {
            if (!part.empty()) folders->push_back(TString<wchar_t>(part.c_str(), static_cast<uint32_t>(part.size())));
            part.clear();
        } else {
            part += text[i];
        }
    }
    return true;
}

TString<wchar_t> SizeText(uint64_t bytes) {
    // Rounds up by testing the remainder, since adding 1023 first could wrap for sizes near the
    // 64-bit limit. 1025 bytes give 2.
    uint64_t kb = bytes / 1024 + (bytes % 1024 ? 1 : 0);
    std::wstring digits = std::to_wstring(kb);
    std::wstring grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three: in "5120" that is before
        // the "1", with three left. The test on i prevents a leading comma in "512".
        if (i && (digits.size() - i) % 3 == 0) grouped += L',';
        grouped += digits[i];
    }
    grouped += L" KB";
    return TString<wchar_t>(grouped.c_str());
}

TString<wchar_t> ModifiedText(const CDateTime& time) { return time.Format(L"%x %X"); }

const char* DriveIcon(uint32_t type) {
    switch (type) {
    case 2:
        return "IDI_DISK";
    case 4:
        return "IDI_DRIVE_NETWORK";
    case 5:
        return "IDI_DVD";
    case 0:
    case 1:
    case 3:
    case 6:
        return "IDI_DRIVE";
    default:
        return "";
    }
}

bool RowsAllowOk(const std::vector<bool>& selectedAreFolders, bool folderMode) {
    // Needed for file mode, where the loop below finds no folder in an empty selection and would
    // allow OK.
    if (selectedAreFolders.empty()) return false;
    if (folderMode) return true;
    for (bool folder : selectedAreFolders)
        if (folder) return false;
    return true;
}

TString<wchar_t> Result(const TString<wchar_t>& treePath, const std::vector<TString<wchar_t>>& selectedNames) {
    TString<wchar_t> result = treePath;
    if (selectedNames.size() == 1) result += selectedNames[0];
    return result;
}

bool IsLocalHost(const TString<wchar_t>& host) { return host.IsEmpty() || host == L"127.0.0.1"; }

QString DialogFilter(const std::vector<std::pair<TString<wchar_t>, TString<wchar_t>>>& pairs) {
    QStringList filters;
    for (const auto& [description, patterns] : pairs) {
        QStringList globs;
        for (const QString& p : QString::fromWCharArray(patterns.GetString(), patterns.GetLength()).split(';')) {
            QString glob = p.trimmed();
            if (glob.isEmpty()) continue;
            globs << (glob == "*.*" ? QString("*") : glob);
            // This pattern stands alone: those gathered before it are dropped and those after it
            // are not read.
            if (glob == QString::fromWCharArray(kExecutableFiles)) {
                globs.clear();
                globs << glob;
                break;
            }
        }
        filters << QString::fromWCharArray(description.GetString(), description.GetLength()) + " (" +
                       globs.join(' ') + ")";
    }
    // Qt separates the filters of a file dialog with two semicolons.
    return filters.join(";;");
}

}  // namespace explorer
