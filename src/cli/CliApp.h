#pragma once
// kestrel-cli's front end: the host loop, the main-window interface the core calls, and
// the commands.

#include "app/KSeal.h"
#include "app/MainView.h"
#include "app/ProgressText.h"
#include "cli/CliArgs.h"
#include "cli/CliEvents.h"
#include "cli/CliOutput.h"
#include "cli/CliRetry.h"
#include "core/FolderLock.h"
#include "core/LoopHost.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class CDevice;

class CCliApp : public IMainView {
public:
    CCliApp();
    ~CCliApp() override;

    // Runs one command; the process's exit code.
    int Run(const CliArgs& args);
    // Ctrl-C: cancels like the cancel button. Called on the signal thread, again every
    // little while until the running step has noticed; ends the program at once when
    // nothing runs that could be cancelled.
    void Cancel();

    void OnFunc_ClickDataManage(std::int32_t) override {}
    void OnFunc_ShowNotice() override {}
    void OnFunc_GetDeviceRoot(const char16_t*) override {}
    std::int32_t ShowMsg(std::u16string_view text, std::int32_t nNum) override;
    void SetDeviceInfo() override {}
    bool IsInDownloadStep() override { return m_inDownload; }

private:
    // One command's way through a run. Every command: the folder and options checked,
    // the program started, the work, the end reported. A command on the phone's disk
    // also holds the folder lock and loads the phone's catalogue first.
    struct Route {
        CliCommand command;
        bool onDisk;          // --disk: folder lock and catalogue load
        bool needsCatalogue;  // nothing to do when the catalogue load failed
        bool events;          // --json prints events (else one document)
        // download, update, delete: the operation and its last step (the steps from
        // STEP_DOWNLOAD to it run in turn); 0 for the others
        std::int32_t nOperate;
        std::int32_t nLastStep;
        int (CCliApp::*run)(const CliArgs& args);
    };
    static const Route kRoutes[];
    static const Route* FindRoute(CliCommand command);

    void OnHostMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam);
    void DealMessage(std::intptr_t wParam, std::int32_t nCode);
    int Start(const CliArgs& args, const Route& route);
    void Stop();
    // The catalogue load for the disk; false when it failed (its texts are printed).
    bool LoadCatalogue(const std::string& disk);
    int Info(const CliArgs& args);
    int List(const CliArgs& args);
    int Operation(const CliArgs& args);
    int Weather(const CliArgs& args);
    int Eject(const CliArgs& args);
    // Lets go of the phone's disk at disk; 0 when it may be pulled out, else 1.
    int EjectDisk(const std::string& disk);
    // The records the command line chooses; an exit code when the run ends here.
    std::optional<int> Choose(const CliArgs& args, std::int32_t nOperate);
    bool ConfirmDelete(const CliArgs& args, int& exitCode);
    int RunStep(std::int32_t nOperate, std::int32_t nStep);
    // A step the person cancelled ends with 130, whatever its record says of the rest.
    int FailureCode();
    // Keeps the lines printed under a failed step's message and its end event's reason.
    void KeepStepNote(std::string note, std::string reason);
    int RunCommand(const CliArgs& args, const Route& route);
    int DryRun(const CliArgs& args, std::int32_t nOperate);
    void StartRetries(const CliAuto& a);
    void MeasureSpeed(std::int64_t delta);
    void SaveSpeed();

    // Where texts and progress go: the terminal (lines, bar) or the JSON events.
    void ReportStatus(const std::string& text);
    void ReportMessage(const std::string& text);
    void ReportError(const std::string& text);
    void ReportProgress(const CCliOutput::Figures& f);
    void ReportRetry(const CCliRetry::Wait& w);

    CCliOutput m_out;
    // Held from before the program folder is touched until the program ends.
    kestrel::CFolderLock m_folderLock;
    std::unique_ptr<LoopHost> m_host;
    // The engine on the phone's disk; stopped before the host goes.
    CKSeal m_seal;
    std::atomic<bool> m_inDownload{false};
    std::atomic<bool> m_cancelled{false};
    // Idle: nothing to cancel cooperatively (starting, asking on the terminal);
    // Busy: the catalogue load or a step runs; Ending: the work is over.
    enum class Phase { Idle, Busy, Ending };
    std::atomic<Phase> m_phase{Phase::Idle};
    std::mutex m_hostMutex;       // guards m_host against Cancel while it is torn down
    std::int64_t m_preSize = 0;   // progress at the previous download tick (host thread)
    bool m_firstTick = true;      // the step's first tick only sets where counting starts
    kestrel::CRateWindow m_rate;  // the speed shown (host thread)

    CliAuto m_auto;
    std::unique_ptr<CCliEvents> m_events;  // --json on download, update, delete
    std::unique_ptr<CCliRetry> m_retry;    // --retry
    std::atomic<const char*> m_step{""};   // "download", "install", "delete"
    std::mutex m_textMutex;
    std::string m_lastText;  // the last message or error: the end event's text
    // The record of what made the run fail: the start, the catalogue load or a step.
    kestrel::Failure m_failure;
    // After a failed step: the lines under its message, and the end event's part of them.
    std::string m_stepNote;
    CCliEvents::StepEnd m_stepEnd;
    // Bytes and seconds of the download ticks that moved data (host thread).
    std::int64_t m_measuredBytes = 0;
    std::int64_t m_measuredTicks = 0;
};
