// The central server's own files in the folder of its program: the
// configuration file, the TLS certificate it makes for itself, the copy of
// that certificate the local runners trust, and the checks that keep app
// modules inside the "apps" folder.
//
// No function throws; failures return false (with a reason where one is
// asked for). Any thread; the files are written by the service thread.
#pragma once

#include "Framework/String.h"

namespace ServerFiles {

// Names inside the program folder.
constexpr const wchar_t* kConfigFile = L"Kestrevane.cfg";
constexpr const wchar_t* kCertificateFile = L"ssl.pem";
constexpr const wchar_t* kRunnerConfigFile = L"Sprocklet.cfg";
// Where the runners look for the server's certificate unless their
// configuration names another file.
constexpr const wchar_t* kDefaultTrustFile = L"kestrevane.crt";
constexpr const wchar_t* kAppsFolder = L"apps/";

// Replaces the file's contents (a temporary file renamed into place) and
// leaves it readable and writable by its owner only, also when it existed
// with wider permissions; the new contents are never readable by others.
bool WritePrivateFile(const TString<wchar_t>& path, const TString<char>& text);
// Narrows an existing file's permissions to its owner's (0600).
void MakePrivate(const TString<wchar_t>& path);

// Makes a new key and a self-signed certificate for this computer (its host
// name, "localhost", 127.0.0.1 and ::1) and writes both as PEM to path (0600).
bool CreateSelfSignedCertificate(const TString<wchar_t>& path, TString<wchar_t>* error);
// Whether a binding's certificate path names the server's own certificate,
// kCertificateFile in folder: the same path once made absolute (a relative
// one is taken from the working folder, as the TLS layer opens it) and
// "." and ".." resolved, the file the own one links to when it is a
// symbolic link (also a dangling one, whose file the server makes), or the
// same file when both exist.
bool IsOwnCertificate(const TString<wchar_t>& folder, const TString<char>& path);
// The certificates (no key) of the PEM file at certificatePath, written to
// trustPath (0644) unless it already holds exactly them.
bool ExportCertificate(const TString<wchar_t>& certificatePath, const TString<wchar_t>& trustPath);
// The runners' trust file: the "TrustFile" setting of Sprocklet.cfg in
// folder, else kDefaultTrustFile in folder. A relative setting is taken in
// folder.
TString<wchar_t> RunnerTrustFile(const TString<wchar_t>& folder);

// Whether path names a file inside folder's "apps" folder (after resolving
// "." and ".." segments and symbolic links of what exists).
bool IsInAppsFolder(const TString<wchar_t>& folder, const TString<wchar_t>& path);

}  // namespace ServerFiles
