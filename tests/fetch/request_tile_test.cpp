#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <future>

#include "fetch_fixture.h"

namespace {

const std::string Accept = "Accept: text/html, */*\r\n";
const std::string Agent = "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";

// Runs a request on its own thread, so that a request that never ends fails
// the test instead of hanging it.
RequestOutcome RequestWithGuard(MainState& state, jtype& tile, std::string& status,
                                std::chrono::seconds guard = std::chrono::seconds(60)) {
    auto done =
        std::async(std::launch::async, [&] { return RequestTile(state, tile, false, status); });
    if (done.wait_for(guard) != std::future_status::ready) {
        ADD_FAILURE() << "the request did not end";
        std::abort();  // the request still uses the test's objects
    }
    return done.get();
}

std::string Header(const ScriptedAnswer& answer, size_t bodySize) {
    return answer.Bytes.substr(0, answer.Bytes.size() - bodySize);
}

}  // namespace

// ---- the request on the wire ----

TEST_F(FetchTest, DirectRequestHasExactlyTheFourLines) {
    Server.Push(ScriptedAnswer::Ok(MakeTileJpeg()));
    jtype tile = Tile("tqrs");
    std::string status;
    EXPECT_EQ(RequestTile(State, tile, false, status), RequestOutcome::Stored);
    ASSERT_EQ(Server.Requests().size(), 1u);
    // The port is named because it is not the default one of the scheme.
    EXPECT_EQ(Server.Requests()[0], "GET /kh?v=9&n=404&t=ttqrs HTTP/1.1\r\nHost: " +
                                        Server.HostPort() + "\r\n" + Accept + Agent + "\r\n");
}

struct ProxyCase {
    const char* Name;
    std::string User, Password;
    std::string AuthLine;  // empty: none expected
};

void PrintTo(const ProxyCase& c, std::ostream* os) {
    *os << c.Name;
}

class ProxyWire : public FetchTest, public ::testing::WithParamInterface<ProxyCase> {};

TEST_P(ProxyWire, AbsoluteUrlAndCredentialsAfterTheAgent) {
    const ProxyCase& c = GetParam();
    SetProxy(true, "127.0.0.1", std::to_string(Server.Port()), c.User, c.Password);
    Server.Push(ScriptedAnswer::Ok(MakeTileJpeg()));
    jtype tile = Tile("q");
    tile.Url = "http://tiles.example/kh?v=9&n=404&t=tq";
    std::string status;
    EXPECT_EQ(RequestTile(State, tile, false, status), RequestOutcome::Stored);
    ASSERT_EQ(Server.Requests().size(), 1u);
    EXPECT_EQ(Server.Requests()[0],
              "GET http://tiles.example/kh?v=9&n=404&t=tq HTTP/1.1\r\n"
              "Host: tiles.example\r\n" +
                  Accept + Agent + c.AuthLine + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Credentials, ProxyWire,
    ::testing::Values(
        ProxyCase{"UserAndPassword", "Aladdin", "open sesame",
                  "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"},
        ProxyCase{"OnePadding", "ab", "cd", "Proxy-Authorization: Basic YWI6Y2Q=\r\n"},
        ProxyCase{"NoPadding", "abc", "de", "Proxy-Authorization: Basic YWJjOmRl\r\n"},
        ProxyCase{"EmptyPassword", "a", "", "Proxy-Authorization: Basic YTo=\r\n"},
        // The user and password are Windows-1251 text, as the settings file
        // and a proxy's password file hold them.
        ProxyCase{"CyrillicAsWindows1251", "Иван", "пароль",
                  "Proxy-Authorization: Basic yOLg7Trv4PDu6/w=\r\n"},
        ProxyCase{"EmptyUserSendsNothing", "", "secret", ""},
        ProxyCase{"NoCredentials", "", "", ""}),
    [](const auto& info) { return std::string(info.param.Name); });

// User info in the source string is no reason for a header of our own: the
// request is exactly the specified lines, directly and through a proxy.
TEST_F(FetchTest, UserInfoInTheUrlAddsNoHeader) {
    Server.Push(ScriptedAnswer::Ok(MakeTileJpeg()));
    Server.Push(ScriptedAnswer::Ok(MakeTileJpeg()));
    jtype tile = Tile("q");
    tile.Url = "http://u:p@" + Server.HostPort() + "/kh?v=9&n=404&t=tq";
    std::string status;
    EXPECT_EQ(RequestTile(State, tile, false, status), RequestOutcome::Stored);
    SetProxy(true, "127.0.0.1", std::to_string(Server.Port()), "", "");
    tile.Url = "http://user@tiles.example/kh?v=9&n=404&t=tq";
    EXPECT_EQ(RequestTile(State, tile, false, status), RequestOutcome::Stored);
    ASSERT_EQ(Server.Requests().size(), 2u);
    EXPECT_EQ(Server.Requests()[0], "GET /kh?v=9&n=404&t=tq HTTP/1.1\r\nHost: " +
                                        Server.HostPort() + "\r\n" + Accept + Agent + "\r\n");
    EXPECT_EQ(Server.Requests()[1],
              "GET http://tiles.example/kh?v=9&n=404&t=tq HTTP/1.1\r\n"
              "Host: tiles.example\r\n" +
                  Accept + Agent + "\r\n");
}

TEST_F(FetchTest, ProxyOnWithEmptyHostGoesDirectWithoutCredentials) {
    SetProxy(true, "", "3128", "user", "secret");
    Server.Push(ScriptedAnswer::Ok(MakeTileJpeg()));
    jtype tile = Tile("q");
    std::string status;
    EXPECT_EQ(RequestTile(State, tile, false, status), RequestOutcome::Stored);
    ASSERT_EQ(Server.Requests().size(), 1u);
    EXPECT_EQ(Server.Requests()[0], "GET /kh?v=9&n=404&t=tq HTTP/1.1\r\nHost: " +
                                        Server.HostPort() + "\r\n" + Accept + Agent + "\r\n");
}

TEST_F(FetchTest, ProxyOffIgnoresTheProxySettings) {
    HttpScriptServer proxy;
    SetProxy(false, "127.0.0.1", std::to_string(proxy.Port()), "user", "secret");
    Server.Push(ScriptedAnswer::Ok(MakeTileJpeg()));
    jtype tile = Tile("q");
    std::string status;
    EXPECT_EQ(RequestTile(State, tile, false, status), RequestOutcome::Stored);
    EXPECT_EQ(proxy.Connections(), 0u);
    ASSERT_EQ(Server.Requests().size(), 1u);
    EXPECT_EQ(Server.Requests()[0].find("Proxy-Authorization"), std::string::npos);
}

TEST_F(FetchTest, ProxyPortThatIsNotANumberFails) {
    SetProxy(true, "127.0.0.1", "80a", "user", "secret");
    jtype tile = Tile("q");
    std::string status = "stale";
    EXPECT_EQ(RequestTile(State, tile, false, status), RequestOutcome::RequestFailed);
    EXPECT_EQ(status, "");
    EXPECT_EQ(Received(), 0);
    EXPECT_TRUE(Sink.Texts().empty());
}

TEST_F(FetchTest, ProxyEnvironmentVariablesChangeNothing) {
    HttpScriptServer envProxy;
    const std::string envUrl = envProxy.Url();
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        setenv(name, envUrl.c_str(), 1);
    setenv("no_proxy", "*", 1);

    // Direct stays direct...
    Server.Push(ScriptedAnswer::Ok(MakeTileJpeg()));
    jtype tile = Tile("q");
    std::string status;
    EXPECT_EQ(RequestTile(State, tile, false, status), RequestOutcome::Stored);
    // ...and the configured proxy is used even though no_proxy says otherwise.
    HttpScriptServer proxy;
    proxy.Push(ScriptedAnswer::Ok(MakeTileJpeg()));
    SetProxy(true, "127.0.0.1", std::to_string(proxy.Port()), "", "");
    EXPECT_EQ(RequestTile(State, tile, false, status), RequestOutcome::Stored);

    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy"})
        unsetenv(name);
    EXPECT_EQ(envProxy.Connections(), 0u);
    EXPECT_EQ(Server.Requests().size(), 1u);
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_TRUE(proxy.Requests()[0].starts_with("GET " + tile.Url + " HTTP/1.1\r\n"));
}

TEST_F(FetchTest, HttpsThroughProxyTunnelsAndGivesCredentialsOnlyToTheProxy) {
    SetProxy(true, "127.0.0.1", std::to_string(Server.Port()), "user", "secret");
    Server.Push(ScriptedAnswer::Status(403, "Forbidden"));
    jtype tile = Tile("q");
    tile.Url = "https://tiles.example/kh?v=9&n=404&t=tq";
    std::string status;
    EXPECT_EQ(RequestTile(State, tile, false, status), RequestOutcome::RequestFailed);
    EXPECT_EQ(status, "403 Forbidden");
    ASSERT_EQ(Server.Requests().size(), 1u);
    const std::string connect = Server.Requests()[0];
    EXPECT_TRUE(connect.starts_with("CONNECT tiles.example:443 HTTP/1.1\r\n")) << connect;
    EXPECT_NE(connect.find("\r\nProxy-Authorization: Basic dXNlcjpzZWNyZXQ=\r\n"),
              std::string::npos);
}

// ---- answers and what they do to the cache ----

enum class CacheAfter { Untouched, Deleted, HoldsBody };

struct AnswerCase {
    const char* Name;
    std::function<ScriptedAnswer()> Answer;
    std::string Body;  // the body as sent, for counting and storing
    RequestOutcome Outcome;
    std::string Status;
    bool Counted;
    CacheAfter Cache;
};

const std::string& Tile1000() {
    static const std::string bytes = PadJpegToSize(MakeSolidJpeg(8, 8, 200, 30, 30), 1000);
    return bytes;
}
const std::string& Tile20k() {
    static const std::string bytes = PadJpegToSize(MakeTileJpeg(256, 256, 7), 30000);
    return bytes;
}
const std::string& NoMarker2000() {
    static const std::string bytes =
        WithLastBytes(PadJpegToSize(MakeTileJpeg(32, 32, 3), 2000), 0xFF, 0xD8);
    return bytes;
}
const std::string& GarbageWithMarker() {
    static const std::string bytes = std::string(3000, 'x') + "\xFF\xD9";
    return bytes;
}

std::vector<AnswerCase> AnswerCases() {
    using A = ScriptedAnswer;
    using O = RequestOutcome;
    const std::string tile = Tile20k();
    return {
        {"NotFound", [] { return A::Status(404, "Not Found", {}, "<html>gone</html>"); }, "",
         O::RequestFailed, "404 Not Found", false, CacheAfter::Untouched},
        {"ServerError", [] { return A::Status(500, "Internal Server Error"); }, "",
         O::RequestFailed, "500 Internal Server Error", false, CacheAfter::Untouched},
        {"RedirectNotFollowed",
         [tile] { return A::Status(302, "Found", "Location: /kh?v=9&n=404&t=tr", tile); }, "",
         O::RequestFailed, "302 Found", false, CacheAfter::Untouched},
        {"SuccessWithLocation",
         [tile] { return A::Status(200, "OK", "Location: /elsewhere", tile); }, "",
         O::RequestFailed, "200 OK", false, CacheAfter::Untouched},
        {"CutShort",
         [tile] { return A::Ok(tile).CutAfter(Header(A::Ok(tile), tile.size()).size() + 100); }, "",
         O::RequestFailed, "200 OK", false, CacheAfter::Untouched},
        {"HangupBeforeStatus", [] { return A::Hangup(); }, "", O::RequestFailed, "", false,
         CacheAfter::Untouched},
        {"NotHttp", [] { return A::Raw("HELLO THERE\r\n\r\n"); }, "", O::RequestFailed, "", false,
         CacheAfter::Untouched},
        {"ThreeBytes", [] { return A::Ok("abc"); }, "abc", O::EmptyAnswer, "", true,
         CacheAfter::Deleted},
        {"NoContent", [] { return A::Status(204, "No Content"); }, "", O::EmptyAnswer, "", true,
         CacheAfter::Deleted},
        {"FourBytesWithMarkers", [] { return A::Ok("\xFF\xD8\xFF\xD9"); }, "\xFF\xD8\xFF\xD9",
         O::EmptyAnswer, "", true, CacheAfter::Deleted},
        {"EndsInStartMarker", [] { return A::Ok(NoMarker2000()); }, NoMarker2000(), O::NoEndMarker,
         "", true, CacheAfter::Untouched},
        {"FiveBytesWithEndMarker", [] { return A::Ok("abc\xFF\xD9"); }, "abc\xFF\xD9",
         O::Undecodable, "", true, CacheAfter::Untouched},
        {"GarbageWithEndMarker", [] { return A::Ok(GarbageWithMarker()); }, GarbageWithMarker(),
         O::Undecodable, "", true, CacheAfter::Untouched},
        // Weaker than the cache's completeness rule: 1000 bytes are stored.
        {"SmallTileStored", [] { return A::Ok(Tile1000()); }, Tile1000(), O::Stored, "", true,
         CacheAfter::HoldsBody},
        {"Chunked", [tile] { return A::Chunked(tile, 700); }, tile, O::Stored, "", true,
         CacheAfter::HoldsBody},
        {"ReadToClose", [tile] { return A::Ok(tile, false); }, tile, O::Stored, "", true,
         CacheAfter::HoldsBody},
    };
}

void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.Name;
}

class Answers : public FetchTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(Answers, OutcomeCountAndCacheFile) {
    const AnswerCase& c = GetParam();
    const std::string old = PadJpegToSize(MakeTileJpeg(64, 64, 99), 4000);
    ASSERT_TRUE(Cache.WriteFile("q.jpg", old));
    Server.Push(c.Answer());
    jtype tile = Tile("q");
    std::string status = "stale";

    EXPECT_EQ(RequestWithGuard(State, tile, status), c.Outcome);
    EXPECT_EQ(status, c.Status);
    const int64_t counted = c.Counted ? static_cast<int64_t>(c.Body.size()) : 0;
    EXPECT_EQ(Received(), counted);
    if (c.Counted)
        EXPECT_EQ(Sink.Texts(), std::vector<std::string>{TrafficText(counted)});
    else
        EXPECT_TRUE(Sink.Texts().empty());

    switch (c.Cache) {
        case CacheAfter::Untouched:
            EXPECT_EQ(Cache.ReadFile("q.jpg"), old);
            break;
        case CacheAfter::Deleted:
            EXPECT_FALSE(Cache.Exists("q.jpg"));
            break;
        case CacheAfter::HoldsBody:
            EXPECT_EQ(Cache.ReadFile("q.jpg"), c.Body);
            break;
    }
    if (Succeeded(c.Outcome)) {
        EXPECT_TRUE(tile.Image->Decoded());
        EXPECT_EQ(tile.Image->Data(), c.Body);
    } else if (c.Outcome != RequestOutcome::Undecodable) {
        EXPECT_FALSE(tile.Image->HasPicture());
    }
}

INSTANTIATE_TEST_SUITE_P(All, Answers, ::testing::ValuesIn(AnswerCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(FetchTest, EmptyAnswerWithoutCacheFileIsFine) {
    Server.Push(ScriptedAnswer::Ok(""));
    jtype tile = Tile("q");
    std::string status;
    EXPECT_EQ(RequestTile(State, tile, false, status), RequestOutcome::EmptyAnswer);
    EXPECT_FALSE(Cache.Exists("q.jpg"));
}

TEST_F(FetchTest, ConnectionRefusedHasNoStatusText) {
    jtype tile = Tile("q");
    tile.Url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/kh?v=9&n=404&t=tq";
    std::string status = "stale";
    EXPECT_EQ(RequestTile(State, tile, false, status), RequestOutcome::RequestFailed);
    EXPECT_EQ(status, "");
}

TEST_F(FetchTest, ServerThatNeverAnswersEndsInAFailure) {
    Server.Push(ScriptedAnswer::NoAnswer());  // holds the connection until the end of the test
    jtype tile = Tile("q");
    std::string status = "stale";
    EXPECT_EQ(RequestWithGuard(State, tile, status), RequestOutcome::RequestFailed);
    EXPECT_EQ(status, "");
}

TEST_F(FetchTest, AbortCutsARequestShortAndRefusesNewOnes) {
    FetchOptions slow = GetFetchOptions();
    slow.StallSeconds = 600;
    SetFetchOptions(slow);
    Server.Push(ScriptedAnswer::NoAnswer());
    jtype tile = Tile("q");
    std::string status;
    auto done =
        std::async(std::launch::async, [&] { return RequestTile(State, tile, false, status); });
    ASSERT_TRUE(Server.WaitForRequests(1));
    AbortRequests(true);
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(done.get(), RequestOutcome::RequestFailed);

    Server.Push(ScriptedAnswer::Ok(MakeTileJpeg()));
    EXPECT_EQ(RequestTile(State, tile, false, status), RequestOutcome::RequestFailed);
    AbortRequests(false);
    EXPECT_EQ(Server.Connections(), 1u);
    EXPECT_EQ(RequestTile(State, tile, false, status), RequestOutcome::Stored);
}

TEST_F(FetchTest, BodyLargerThanTheLimitIsAFailedRequest) {
    FetchOptions small = GetFetchOptions();
    small.MaxBodyBytes = 5000;
    SetFetchOptions(small);
    for (const ScriptedAnswer& answer :
         {ScriptedAnswer::Ok(Tile20k()), ScriptedAnswer::Ok(Tile20k(), false),
          ScriptedAnswer::Chunked(Tile20k(), 1000)}) {
        Server.Push(answer);
        jtype tile = Tile("q");
        std::string status;
        EXPECT_EQ(RequestWithGuard(State, tile, status), RequestOutcome::RequestFailed);
    }
    EXPECT_EQ(Received(), 0);
    EXPECT_FALSE(Cache.Exists("q.jpg"));
}

// ---- traffic count ----

TEST(TrafficTextTest, ThreeDecimalsWithAComma) {
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0,000 Mb из интернета "},
        {1048576, "1,000 Mb из интернета "},
        {1572864, "1,500 Mb из интернета "},
        {3 * 1048576 / 1000, "0,003 Mb из интернета "},
        {int64_t{5'000'000'000}, "4768,372 Mb из интернета "},  // past 32 bits
        {65536, "0,063 Mb из интернета "},                       // exact ties: away from zero
        {196608, "0,188 Mb из интернета "},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(TrafficText(bytes), text) << bytes;
}

TEST_F(FetchTest, TrafficAddsUpOverRequestsAndSkipsFailedOnes) {
    const std::string half = PadJpegToSize(MakeTileJpeg(), 524288);
    Server.Push(ScriptedAnswer::Ok(half));
    Server.Push(ScriptedAnswer::Status(404, "Not Found", {}, std::string(100000, 'x')));
    Server.Push(ScriptedAnswer::Ok(half));
    std::string status;
    for (int i = 0; i < 3; ++i) {
        jtype tile = Tile("q");
        RequestTile(State, tile, false, status);
    }
    EXPECT_EQ(Received(), 1048576);
    EXPECT_EQ(Sink.Texts(),
              (std::vector<std::string>{"0,500 Mb из интернета ", "1,000 Mb из интернета "}));
}

// ---- write failures ----

TEST_F(FetchTest, FailedWriteKeepsTheTileInMemory) {
    const std::string body = Tile20k();
    ASSERT_TRUE(Cache.WriteFile("dir.jpg/inside", "x"));  // a folder where the file should go
    const std::string targets[] = {Cache.Path() + "no such folder/q.jpg", Cache.File("dir.jpg")};
    for (const std::string& target : targets) {
        Server.Push(ScriptedAnswer::Ok(body));
        jtype tile = Tile("q");
        tile.FileName = target;
        std::string status;
        EXPECT_EQ(RequestTile(State, tile, false, status), RequestOutcome::NotStored) << target;
        EXPECT_TRUE(tile.Image->Decoded());
        EXPECT_EQ(tile.Image->Picture().Width(), 256);
        EXPECT_EQ(tile.Image->Data(), body);
    }
    EXPECT_EQ(Received(), 2 * static_cast<int64_t>(body.size()));
    struct stat st;
    ASSERT_EQ(stat(Cache.File("dir.jpg").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// ---- parent tiles ----

struct ParentCase {
    bool ViewFill;
    bool UpperLayers;
    bool Built;
};

void PrintTo(const ParentCase& c, std::ostream* os) {
    *os << (c.ViewFill ? "view fill" : "task") << (c.UpperLayers ? ", upper layers" : "");
}

class ParentHook : public FetchTest, public ::testing::WithParamInterface<ParentCase> {};

TEST_P(ParentHook, OnlyAViewFillWorkerBuildsAtOnce) {
    const ParentCase& c = GetParam();
    State.GenerateUpperLayers = c.UpperLayers;
    for (const char* sibling : {"tr.jpg", "ts.jpg", "tt.jpg"})
        ASSERT_TRUE(Cache.WriteFile(sibling, PadJpegToSize(MakeTileJpeg(), 30000)));
    Server.Push(ScriptedAnswer::Ok(PadJpegToSize(MakeTileJpeg(256, 256, 5), 30000)));
    jtype tile = Tile("tq");
    std::string status;
    EXPECT_EQ(RequestTile(State, tile, c.ViewFill, status), RequestOutcome::Stored);
    EXPECT_EQ(Cache.Exists("t.jpg"), c.Built);
}

INSTANTIATE_TEST_SUITE_P(Modes, ParentHook,
                         ::testing::Values(ParentCase{true, true, true},
                                           ParentCase{true, false, false},
                                           ParentCase{false, true, false}));
