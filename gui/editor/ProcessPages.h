// The "Program" page of a managed program (its name, startup delay and
// shutdown time) with the process page embedded below it (executable,
// parameters, working path, program type, window state, priority class,
// process group and processor bindings). The process page also stands
// alone in the program dialog (gui/dialogs/ProgramDlg.h).
//
// The processor list shows the active processors of the service's computer;
// each row keeps the bit of the affinity mask it stands for, which is not
// its position when the computer's active mask has gaps. When the list
// could not be fetched from the server, saving leaves the mask as it was.
//
// User-interface thread only.
#pragma once

#include <QListWidget>
#include <vector>

#include "gui/editor/PropertyPage.h"
#include "gui/editor/core/ProcessRules.h"
#include "model/Programs.h"

// The processor bindings: one check box per active processor, in three
// columns; each item's Qt::UserRole is its bit.
class CProcessorListView : public QListWidget {
public:
    explicit CProcessorListView(QWidget* parent = nullptr);
    // One item per processor, ticked when the mask holds its bit.
    void SetProcessors(const std::vector<process_rules::Processor>& processors, uint64_t mask);
    std::vector<bool> GetTicks() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

class CPropPageProcess : public CPropertyPage {
    KV_DECLARE_CLASS(CPropPageProcess, CPropertyPage)
public:
    enum {
        IDD = 237,
        IDC_EXECUTABLE = 1075,
        IDC_BROWSE_EXECUTABLE = 1079,
        IDC_PARAMETERS = 1020,
        IDC_WORKING_PATH = 1022,
        IDC_BROWSE_WORKING_PATH = 1048,
        IDC_PROGRAM_TYPE = 1105,
        IDC_WINDOW_STATE = 1069,
        IDC_PRIORITY = 1103,
        IDC_PRIORITY_TEXT = 1104,
        IDC_GROUP_PREFIX = 1071,
        IDC_GROUP_NAME = 1080,
        IDC_PROCESSORS = 1102,
    };

    // Edits the process directly, whatever definition the host passes.
    explicit CPropPageProcess(Ref<Sprocklet::Process> process);
    Ref<Sprocklet::Process> GetProcess() const { return m_process; }

    // The processors shown (empty when the server could not be asked).
    const std::vector<process_rules::Processor>& GetProcessors() const { return m_processors; }
    bool ProcessorsKnown() const { return m_processorsKnown; }

    // The link controls: a file, or a folder, on the service's computer.
    void OnBrowseExecutable();
    void OnBrowseWorkingPath();
    // The processors come from the server's system information.
    unsigned LookupNeeds() const override { return EditorLookups::kSystemInfo; }

protected:
    void CreateControls(QWidget* window) override;
    void OnInitDialog() override;
    bool DoDataExchange(bool save, int controlId = -1) override;
    void LoadModel(Ref<Sprocklet::Daemon> daemon) override;
    void SaveModel(Ref<Sprocklet::Daemon> daemon) override;

private:
    Ref<Sprocklet::Process> m_process;
    std::vector<process_rules::Processor> m_processors;
    bool m_processorsKnown = false;
    TString<wchar_t> m_executable, m_workingPath, m_parameters;
    TString<wchar_t> m_groupPrefix{L"GLOBAL"};
    TString<wchar_t> m_groupName;
};

class CPropPageProgram : public CPropertyPage {
    KV_DECLARE_CLASS(CPropPageProgram, CPropertyPage)
public:
    enum { IDD = 211, IDC_NAME = 1074, IDC_STARTUP_DELAY = 1076, IDC_SHUTDOWN_TIME = 1078 };

    explicit CPropPageProgram(Ref<Sprocklet::Program> program);
    Ref<Sprocklet::Program> GetProgram() const { return m_program; }
    Ref<CPropPageProcess> GetProcessPage() const { return m_processPage; }

    // The process page first, then this page's own.
    void Load() override;
    // The process page first; this page only when that succeeded.
    bool Save() override;
    // Its process page's.
    unsigned LookupNeeds() const override { return EditorLookups::kSystemInfo; }

protected:
    void CreateControls(QWidget* window) override;
    void OnInitDialog() override;
    bool DoDataExchange(bool save, int controlId = -1) override;
    void LoadModel(Ref<Sprocklet::Daemon> daemon) override;
    // Writes the fields, then tells the editor the program's (new) name.
    void SaveModel(Ref<Sprocklet::Daemon> daemon) override;

private:
    Ref<Sprocklet::Program> m_program;
    Ref<CPropPageProcess> m_processPage;
    TString<wchar_t> m_name;
    int32_t m_startupDelay = 0;
    int32_t m_shutdownTime = 0;
};
