// The check every remote call makes: a call made inside an event handler of
// the user-interface thread is reported (the tests fail on it), one made
// by a worker thread or outside any handler is not; and the status-bar line
// of a connection, by its state and reason.
#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <thread>

#include "GuiTestSupport.h"
#include "gui/shell/core/ConnectionStatus.h"
#include "gui/shell/core/KestrevaneProxy.h"
#include "gui/shell/core/RemoteWorker.h"
#include "gui/shell/core/UiThread.h"
#include "net/http/HttpError.h"

namespace {

// Reports into a list for the test's life (instead of failing the test),
// then puts the tests' own reporter back.
class Recorded {
public:
    // The reporter holds a pointer to this object, so the object must not be copied or moved while
    // it is installed.
    Recorded() {
        UiThread::SetViolationReporter([this](const char* what) { calls.push_back(what); });
    }
    // Replaces the reporter before the list is destroyed; the new one captures nothing and can
    // stay for the rest of the run.
    ~Recorded() {
        UiThread::SetViolationReporter([](const char* what) {
            ADD_FAILURE() << "a network call (" << what << ") ran inside an event handler of the user-interface thread";
        });
    }
    // Holds copies of the reported names, in the order of the calls, so nothing depends on how
    // long the reporter's pointer stays valid.
    std::vector<std::string> calls;
};

Ref<KestrevaneProxy> ClosedProxy() {
    Ref<ServerConnection> c = new ServerConnection();
    c->Protocol = L"HTTP";
    c->Address = L"127.0.0.1";
    // Plain HTTP to a local port keeps certificates and name lookup out of these tests; only the
    // check on the calling thread matters.
    c->Port = guitest::FreePort();  // nothing listens: each call fails at once
    return new KestrevaneProxy(c);
}

// Runs for the full time even when no event is waiting, so callers that wait for a flag use short
// turns in a loop.
void Pump(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace

TEST(UiThreadCalls, ACallInsideAnEventHandlerIsReportedAndOneOnAWorkerIsNot) {
    // Declared before the proxy and therefore destroyed after it, so the list is still there for
    // anything the proxy reports on its way out.
    Recorded recorded;
    Ref<KestrevaneProxy> proxy = ClosedProxy();
    // Outside any event (as a test's own set-up): not reported.
    proxy->GetRegisteredServers();
    EXPECT_TRUE(recorded.calls.empty());
    // A timer's handler on this thread: the call and the connect are reported.
    bool ran = false;
    // Even with a delay of 0 the handler does not run here but inside Pump() below, from the event
    // loop. That is what makes its calls count as made in an event handler.
    QTimer::singleShot(0, [&] {
        proxy->GetSystemInfo(L"127.0.0.1");
        proxy->Connect();
        ran = true;
    });
    Pump(200);
    // If the timer had not fired, the list would be empty for the wrong reason.
    ASSERT_TRUE(ran);
    // The exact list also shows that each call is reported once: Connect() adds a single "connect"
    // and no second name from within.
    EXPECT_EQ(recorded.calls, (std::vector<std::string>{"GetSystemInfo", "connect"}));
    // The same from a handler that hands it to a worker: not reported.
    recorded.calls.clear();
    // Declared outside the worker's block so that it outlives the worker that holds its address.
    QObject context;
    std::atomic<bool> done{false};
    {
        RemoteWorker worker(&context);
        QTimer::singleShot(0, [&] {
            // The remote call sits in the posted function, and done is set only by the completion
            // it returns, so the wait below cannot end before the call is over.
            worker.Post([&]() -> RemoteWorker::Completion {
                proxy->GetSystemInfo(L"127.0.0.1");
                return [&] { done = true; };
            });
        });
        // The limit of 10 seconds turns a lost completion into a failed check instead of a test
        // that hangs.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done && std::chrono::steady_clock::now() < end) Pump(10);
    }
    EXPECT_TRUE(done);
    // An empty list means something only together with done, which proves that the call was really
    // made.
    EXPECT_TRUE(recorded.calls.empty());
}

TEST(ConnectionStatusLine, SaysTheStateAndItsReason) {
    // Sets only the state; the other facts keep their defaults, so each case below shows just what
    // it adds.
    auto facts = [](int state) {
        ConnectionFacts f;
        f.state = state;
        return f;
    };
    ConnectionFacts refused = facts(Failed);
    refused.errorText = L"Connection refused: nothing answers at that address and port (is the server running?)";
    refused.unreachableSince = L"10:11:12";
    ConnectionFacts untrusted = facts(Failed);
    untrusted.certificateRefused = true;
    untrusted.errorText = L"Cannot verify the server's certificate: self-signed certificate";
    // Copies the untrusted case with its error text, so the expected line shows that a changed
    // certificate takes precedence over that text.
    ConnectionFacts changed = untrusted;
    changed.certificateChanged = true;
    ConnectionFacts ended = facts(LogonRequired);
    ended.sessionEnded = true;
    // Still carries the error and the time of the failed connection, to show that a logon under
    // way hides both.
    ConnectionFacts running = refused;
    running.logonRunning = true;
    ConnectionFacts loggedOnWhileRunning = facts(LoggedOn);
    loggedOnWhileRunning.logonRunning = true;
    ConnectionFacts hung = facts(Failed);
    hung.notAnswering = true;
    // This text does not appear in the expected line: for a server that is not answering, only the
    // time is shown.
    hung.errorText = L"The server did not answer in time";
    hung.unreachableSince = L"10:11:12";
    struct Row {
        const char* what;
        ConnectionFacts facts;
        const char* line;
    } rows[] = {
        {"logged on: nothing to say", facts(LoggedOn), ""},
        {"not connected yet: nothing known", facts(NotConnected), ""},
        {"a logon under way, whatever came before", running, "Logging on to the server..."},
        {"logged on beats a logon under way", loggedOnWhileRunning, ""},
        {"the server gone, since when and why", refused,
         "Server unreachable since 10:11:12 (Connection refused: nothing answers at that address and port (is the "
         "server running?))"},
        {"a server that takes requests and answers none", hung, "Server not answering since 10:11:12"},
        {"a certificate no root vouches for", untrusted, "Cannot verify the server's certificate: self-signed certificate"},
        {"another certificate than the one trusted", changed,
         "The server's certificate changed: it is not the one trusted for this server, so nothing is sent to it"},
        {"the session unknown to the server", facts(Unauthorised),
         "The server no longer knows this session (it may have restarted): logging on again..."},
        {"a password needed after the session ended", ended,
         "The server ended the session (it may have restarted): Restore Connection logs on again"},
        {"a password needed", facts(LogonRequired), "Not logged on: Restore Connection logs on"},
        {"connected, not logged on", facts(Connected), "Not logged on: Restore Connection logs on"},
        {"closed by the user", facts(Disconnected), "Disconnected"},
    };
    // Taken together, the rows fix an order: logged on comes first and gives an empty line, then a
    // logon under way, and only then the reasons for a failure.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(guitest::Text(ConnectionStatusText(row.facts)), row.line);
    }
}

TEST(ConnectionStatusLine, SocketErrorsReadAsWhatHappenedToTheConnection) {
    struct Row {
        int code;
        const char* name;
        const char* text;
    } rows[] = {
        {10061, "No connection could be made because the target machine actively refused it.",
         "Connection refused: nothing answers at that address and port (is the server running?)"},
        {10060, "A connection attempt failed", "The server did not answer in time"},
        {10054, "An existing connection was forcibly closed by the remote host.", "The server closed the connection"},
        {10065, "A socket operation was attempted to an unreachable host.",
         "The server's address cannot be reached from here"},
        {11001, "No such host is known.", "The server's name is not known"},
        {401, "Unauthorized", "Unauthorized"},
    };
    // The socket numbers are replaced by a fixed text whatever name the error carries, while 401
    // is not one of them and keeps its own name.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        Ref<Net::NetError> error = Net::NetError::Create(L"test", row.code, guitest::Wide(row.name).GetString(), nullptr);
        EXPECT_EQ(guitest::Text(ConnectionErrorText(error)), row.text);
    }
    // A null error is allowed and gives an empty text.
    EXPECT_EQ(guitest::Text(ConnectionErrorText(Ref<Net::NetError>())), "");
}

// The errors that say the server gave no answer in time (it hangs), as
// against the ones of a server that is gone or refused.
TEST(ConnectionStatusLine, NoAnswerInTimeIsToldFromOtherErrors) {
    // The kind of error counts as well as its number: 408 means no answer only as an HTTP status,
    // and a plain NetError with code 408 does not. Socket error 10060 does count, and a null error
    // gives false.
    struct Row {
        const char* what;
        Ref<Net::NetError> error;
        bool noAnswer;
    } rows[] = {
        {"no reply within the time-out", Ref<Net::NetError>(Net::HTTP::HttpError::FromStatus(408)), true},
        {"no handshake within the time-out", Net::NetError::Create(L"test", 10060, L"timed out", nullptr), true},
        {"refused", Net::NetError::Create(L"test", 10061, L"refused", nullptr), false},
        {"closed by the server", Net::NetError::Create(L"test", 10054, L"reset", nullptr), false},
        {"another HTTP status", Ref<Net::NetError>(Net::HTTP::HttpError::FromStatus(503)), false},
        {"a socket error numbered as that status", Net::NetError::Create(L"test", 408, L"408", nullptr), false},
        {"no error", Ref<Net::NetError>(), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(IsNoAnswer(row.error), row.noAnswer);
    }
}
