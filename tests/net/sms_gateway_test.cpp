/*
 * Tests the SMS gateway functions and the worker built on them against one Python server on
 * loopback that plays all the gateways. A test lays down replies with answer(), sends, and then
 * reads what was posted with posts(). Both directions pass through files in the server's folder,
 * which the script opens anew for each request, so replies can change while it runs. posts() also
 * empties the record, so a check sees only the requests made since the previous call. The result
 * codes tell apart a confirmed send, a reply without the gateway's mark of success, and a send
 * that failed before any post.
 */
#include "net_test_support.h"

#include "net/sms_gateway.h"
#include "net/sms_sender.h"

namespace vistrel::test {
namespace {

using namespace std::chrono_literals;

// A stand-in for every gateway at once on loopback. It records each POST
// as "path<TAB>body" and answers from replies.txt: lines of
// "path<TAB>status<TAB>Location<TAB>body in hex", also for a GET. Unless
// told otherwise, the maker's page names the server itself as the gateway host.
const char* const kGatewayScript = R"PY(
import http.server, socketserver, sys, os
folder = os.path.dirname(sys.argv[1])
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def reply(self, status, location, body):
        self.send_response(status)
        if location:
            self.send_header('Location', location)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def answer_from_file(self):
        try:
            lines = open(os.path.join(folder, 'replies.txt')).read().splitlines()
        except OSError:
            lines = []
        for line in lines:
            path, status, location, body_hex = (line.split('\t') + ['', '', ''])[:4]
            if path == self.path:
                self.reply(int(status), location, bytes.fromhex(body_hex))
                return True
        return False
    def do_GET(self):
        if self.answer_from_file():
            return
        if self.path == '/serw_of_smsgateway.html':
            self.reply(200, '', ('127.0.0.1:%d\r\n' % self.server.server_address[1]).encode())
        else:
            self.reply(404, '', b'')
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', '0')))
        with open(os.path.join(folder, 'posts'), 'ab') as f:
            f.write(self.path.encode() + b'\t' + self.headers.get('Content-Type', '').encode() + b'\t' + body + b'\n')
        if not self.answer_from_file():
            self.reply(200, '', b'nothing')
class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
server = Server(('127.0.0.1', 0), Handler)
with open(sys.argv[1] + '.tmp', 'w') as f:
    f.write(str(server.server_address[1]))
os.rename(sys.argv[1] + '.tmp', sys.argv[1])
server.serve_forever()
)PY";

// Two digits per byte, high half first: 0xB3 gives 11 and 3, so "b3". Hex keeps tabs and line
// breaks of a reply from breaking the line format of replies.txt.
std::string Hex(std::string_view bytes)
{
    static const char* const digits = "0123456789abcdef";
    std::string hex;
    // The unsigned type matters: as a negative char, 0xB3 would index in front of the digits.
    for (const unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// One recorded request; the script writes the three fields in this order, separated by tabs.
struct Post {
    std::string path;
    std::string contentType;
    std::string body;
};

// GoogleTest builds a new fixture for each test, so each has its own server, folder and log, and
// no replies or posts carry over.
class SmsGatewayTest : public LoggedTest {
protected:
    void SetUp() override
    {
        LoggedTest::SetUp();
        // The port stays 0 if the script did not start. A fatal failure here keeps the test body
        // from running.
        ASSERT_GT(m_server.port(), 0);
        const std::string base = "http://127.0.0.1:" + std::to_string(m_server.port());
        // The maker's entry is a host and port without a scheme, while the other gateways take a
        // full base address.
        m_sites.makerHost = "127.0.0.1:" + std::to_string(m_server.port());
        m_sites.makerSite = "https://vistrel.example/sms";
        m_sites.era = base;
        m_sites.psWinCom = base;
        m_sites.clickatell = base;
        m_sites.plusGsm = base + "/";
    }

    // Adds a line to the replies. The script uses the first line whose path matches, so a second
    // answer for the same path has no effect until clearReplies() is called.
    void answer(const std::string& path, int status, const std::string& location, std::string_view body)
    {
        std::ofstream(m_server.folder() + "replies.txt", std::ios::app)
            << path << '\t' << status << '\t' << location << '\t' << Hex(body) << '\n';
    }
    // Without the file the script falls back to its defaults: the host page for the maker's
    // address, and status 200 with the body "nothing" for a POST.
    void clearReplies() { std::filesystem::remove(m_server.folder() + "replies.txt"); }

    std::vector<Post> posts()
    {
        std::vector<Post> all;
        std::istringstream lines(ReadFile(m_server.folder() + "posts"));
        for (std::string line; std::getline(lines, line);) {
            const auto first = line.find('\t');
            // The body is all that follows the second tab. Splitting by lines works because form
            // encoding leaves no raw line break in a body.
            const auto second = line.find('\t', first + 1);
            all.push_back({ line.substr(0, first), line.substr(first + 1, second - first - 1), line.substr(second + 1) });
        }
        // Forgets what was read, so the next call returns only newer requests. If nothing was
        // posted, the file is absent and the list is empty.
        std::filesystem::remove(m_server.folder() + "posts");
        return all;
    }

    // The "&" in password and text would split a field if it were not encoded. The time is left at
    // its default, which the plusGsm form below shows as 1899-12-30, 0:00.
    static SmsMessage Message()
    {
        SmsMessage m;
        m.phone = "601234567";
        m.user = "jan";
        m.password = "pa&ss";
        m.text = "Kam3 ruch & alarm";
        m.subject = "Vistrel";
        m.sender = "3141592";
        return m;
    }

    ScriptServer m_server { kGatewayScript, {} };
    SmsGatewaySites m_sites;
};

// Every gateway: its path, its fields in their order, and the mark of
// success in its reply. Values are form-encoded: the "&" of the text and
// of the password stays in its field.
TEST_F(SmsGatewayTest, EachGatewayGetsItsFormAndIsJudgedByItsReply)
{
    // One gateway and mode with the exact request expected and a reply that counts as success. For
    // gateways 1 and 2 the mark is in the redirect's address, for the others in the body.
    struct Case {
        int gateway;
        int mode;
        std::string path;
        std::string body;
        int status;
        std::string location;
        std::string successReply;
    };
    const std::string text = "Kam3%20ruch%20%26%20alarm";
    const std::vector<Case> cases {
        { 0, kSmsPlain, "/smsgateway/sms_send.php",
            "jez=pol&user=jan&pass=pa%26ss&nrtel=601234567&nadawca=Vistrel&tekst=" + text + "&mode=norm", 200, "",
            "<p>SMS zosta\xB3 wys\xB3""any</p>" },
        { 0, kSmsFlash, "/smsgateway/sms_send.php",
            "jez=pol&user=jan&pass=pa%26ss&nrtel=601234567&nadawca=Vistrel&tekst=" + text + "&mode=flash", 200, "",
            "SMS zosta\xB3 wys\xB3""any" },
        { 1, kSmsPlain, "/msg/api/do/tinker/sponsored",
            "login=jan&password=pa%26ss&message=" + text
                + "&singnature=Vistrel&number=601234567&success=https%3A%2F%2Fvistrel.example%2Fsms"
                  "&failure=https%3A%2F%2Fvistrel.example%2Fsms",
            302, "https://vistrel.example/sms?X-ERA-counter=5", "" },
        { 2, kSmsFlash, "/msg/api/do/tinker/omnix",
            "login=jan&password=pa%26ss&message=" + text
                + "&singnature=Vistrel&number=601234567&success=https%3A%2F%2Fvistrel.example%2Fsms"
                  "&failure=https%3A%2F%2Fvistrel.example%2Fsms",
            302, "https://vistrel.example/sms?X-ERA-tokens=12", "" },
        { 3, kSmsPlain, "/http4sms/send.asp",
            "USER=jan&PW=pa%26ss&RCV=601234567&TXT=" + text + "&SND=Vistrel", 200, "", "0 OK" },
        { 4, kSmsPlain, "/http/sendmsg",
            "api_id=3141592&user=jan&password=pa%26ss&to=601234567&text=" + text + "&from=Vistrel&msg_type=SMS_TEXT",
            200, "", "ID: 5e1f" },
        { 4, kSmsFlash, "/http/sendmsg",
            "api_id=3141592&user=jan&password=pa%26ss&to=601234567&text=" + text + "&from=Vistrel&msg_type=SMS_FLASH",
            200, "", "ID: 77" },
        { 5, kSmsPlain, "/sms/sendsms.php",
            "tprefix=601&numer=234567&odkogo=Vistrel&dzien=1899-12-30&godz=0&min=0&tekst=" + text, 200, "",
            "Twoja wiadomo\xB6\xE6 zosta\xB3""a wys\xB3""ana" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("gateway " + std::to_string(c.gateway) + " mode " + std::to_string(c.mode));
        // Needed on each round: the two modes of a gateway share a path, and an older line would
        // win over the new one.
        clearReplies();
        answer(c.path, c.status, c.location, c.successReply);
        EXPECT_EQ(SendSms(m_sites, c.gateway, c.mode, Message()), kSmsSent);
        auto sent = posts();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].path, c.path);
        EXPECT_EQ(sent[0].contentType, "application/x-www-form-urlencoded");
        EXPECT_EQ(sent[0].body, c.body);

        // The same request without the gateway's mark of success.
        clearReplies();
        // The failing reply keeps the status and changes only the mark. Gateway 3 gets " 0 OK"
        // with a leading space, which shows that its mark must stand at the very start of the
        // reply.
        answer(c.path, c.status, c.status == 302 ? "https://vistrel.example/sms?error=1" : "",
            c.gateway == 3 ? " 0 OK" : "ERR: 001, Authentication failed");
        EXPECT_EQ(SendSms(m_sites, c.gateway, c.mode, Message()), kSmsNotConfirmed);
        // An unconfirmed send is posted once, without a retry. The call also empties the record
        // for the next case.
        EXPECT_EQ(posts().size(), 1u);
    }
}

TEST_F(SmsGatewayTest, PlusGsmTakesItsDayAndTimeAndSplitsThePhone)
{
    SmsMessage message = Message();
    // The first three digits become the prefix and the rest the number: "60123" gives 601 and 23.
    message.phone = "60123";
    // The date is padded with zeros but hour and minute are not: 7 March 2026, 9:05 becomes
    // 2026-03-07, 9 and 5.
    message.when = EncodeDateTime({ 2026, 3, 7, 9, 5, 0, 0 });
    answer("/sms/sendsms.php", 200, "", "Twoja wiadomo\xB6\xE6 zosta\xB3""a wys\xB3""ana");
    EXPECT_EQ(SendSms(m_sites, 5, kSmsPlain, message), kSmsSent);
    const auto sent = posts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body.substr(0, sent[0].body.find("&tekst=")),
        "tprefix=601&numer=23&odkogo=Vistrel&dzien=2026-03-07&godz=9&min=5");
}

TEST_F(SmsGatewayTest, WapPushAndPasswordChangeGoThroughTheMakersGatewayOnly)
{
    answer("/smsgateway/sms_send.php", 200, "", "SMS zosta\xB3 wys\xB3""any");
    // Compared with a plain message, this form has no nadawca or mode field and ends with
    // wap_push=1 and the encoded address.
    EXPECT_EQ(SendWapPush(m_sites, 0, Message(), "http://station.example:30056/kam3.wml"), kSmsSent);
    auto sent = posts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body,
        "jez=pol&user=jan&pass=pa%26ss&nrtel=601234567&tekst=Kam3%20ruch%20%26%20alarm&wap_push=1&url="
        "http%3A%2F%2Fstation.example%3A30056%2Fkam3.wml");
    // Gateways 1 to 5 report kSmsSent although nothing is posted, so the result alone is no proof
    // of a send; the check of posts() below is.
    for (int gateway = 1; gateway <= 5; ++gateway)
        EXPECT_EQ(SendWapPush(m_sites, gateway, Message(), "http://x/kam1.wml"), kSmsSent) << gateway;
    EXPECT_TRUE(posts().empty()) << "the public gateways send no WAP push";

    answer("/smsgateway/sms_user_chgpass.php", 200, "", "Has&#322;o zosta&#322;o zmienione");
    EXPECT_EQ(ChangeGatewayPassword(m_sites, "VLjan", "old1", "new2", "new2"), kSmsSent);
    sent = posts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/smsgateway/sms_user_chgpass.php");
    EXPECT_EQ(sent[0].body, "jez=pol&user=VLjan&pass1=old1&pass2=new2&pass2_=new2");
    // The server now answers with its default body "nothing". Status 200 without the expected
    // sentence is not a confirmation.
    clearReplies();
    EXPECT_EQ(ChangeGatewayPassword(m_sites, "VLjan", "old1", "new2", "new2"), kSmsNotConfirmed);
}

TEST_F(SmsGatewayTest, NoGatewayHostMeansNothingIsPostedAndOtherNumbersSendNothing)
{
    SmsGatewaySites noMaker = m_sites;
    noMaker.makerHost = "127.0.0.1:1"; // nothing listens there
    // The gateway's host is first fetched from the maker's page. If that fails, or no maker host
    // is set, the result is kSmsFailed and no form goes out.
    EXPECT_EQ(SendSms(noMaker, 0, kSmsPlain, Message()), kSmsFailed);
    noMaker.makerHost.clear();
    EXPECT_EQ(SendSms(noMaker, 0, kSmsPlain, Message()), kSmsFailed);
    // Numbers on either side of the range 0 to 5 are reported as sent without a request.
    EXPECT_EQ(SendSms(m_sites, 6, kSmsPlain, Message()), kSmsSent);
    EXPECT_EQ(SendSms(m_sites, -1, kSmsPlain, Message()), kSmsSent);
    EXPECT_TRUE(posts().empty());

    SmsGatewaySites unreachable = m_sites;
    // Gateway 3 has no host page to fetch, so a refused connection shows up at the post itself and
    // gives kSmsNotConfirmed, not kSmsFailed.
    unreachable.psWinCom = "http://127.0.0.1:1";
    EXPECT_EQ(SendSms(unreachable, 3, kSmsPlain, Message()), kSmsNotConfirmed) << "a transport error is no success";
}

// A gateway that answers without end must not fill the station's memory:
// past the limit the reply is no answer at all, whatever it began with.
TEST_F(SmsGatewayTest, AnOversizedReplyIsAFailedSend)
{
    // The same page the script serves by default. With spaces added after it, only its length can
    // be the reason for refusal.
    const std::string hostPage = "127.0.0.1:" + std::to_string(m_server.port()) + "\r\n";
    struct Case {
        const char* what;
        int gateway;
        std::string path;
        std::string reply;
        int expected;
    };
    // The two PSWinCom cases enclose the limit: 4 + 200 * 1024 = 204804 bytes still count, 4 + 300
    // * 1024 = 307204 do not. Each reply begins with a valid mark or host, so the start alone
    // would pass.
    const std::vector<Case> cases {
        { "a PSWinCom success past the limit", 3, "/http4sms/send.asp", "0 OK" + std::string(300 * 1024, ' '),
            kSmsNotConfirmed },
        { "a Clickatell success past the limit", 4, "/http/sendmsg", "ID: 1" + std::string(1 << 20, 'x'),
            kSmsNotConfirmed },
        { "the maker's host page past the limit", 0, "/serw_of_smsgateway.html",
            hostPage + std::string(300 * 1024, ' '), kSmsFailed },
        { "a long reply within the limit still counts", 3, "/http4sms/send.asp",
            "0 OK" + std::string(200 * 1024, ' '), kSmsSent },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clearReplies();
        answer(c.path, 200, "", c.reply);
        // The maker's send address would confirm the message, so the gateway 0 case can fail only
        // because of its host page.
        answer("/smsgateway/sms_send.php", 200, "", "SMS zosta\xB3 wys\xB3""any");
        EXPECT_EQ(SendSms(m_sites, c.gateway, kSmsPlain, Message()), c.expected);
        if (c.gateway == 0) {
            EXPECT_TRUE(posts().empty()) << "no gateway host, nothing posted";
        }
        // Called only to empty the record before the next case.
        posts();
    }
}

// The worker: the station's credentials for the maker's gateway, the
// camera's account for the others, one message at a time, failures logged.
TEST_F(SmsGatewayTest, WorkerSendsOneAlarmAtATimeAndLogsARefusal)
{
    // Declared before the worker, which is given a reference to it, so it is destroyed after the
    // worker.
    FakeLink link;
    // The camera number counts from zero: 2 appears as kam3.wml in the address and as Kam3 in the
    // log. The first callback supplies the station's credentials, the second the base of the page
    // address.
    TSmsSender worker(2, link,
        [](std::string& user, std::string& password) {
            user = "admin";
            password = "Secret1";
            return true;
        },
        [] { return std::string("http://10.0.0.5:30056/"); });
    worker.setSites(m_sites);
    SmsAccount account;
    account.gateway = 0;
    account.mode = kSmsWapPush;
    account.phone = "601234567";
    worker.setAccount(account);
    answer("/smsgateway/sms_send.php", 200, "", "SMS zosta\xB3 wys\xB3""any");
    // 0 means the job was taken, not that the message was sent. While it runs, another call gets
    // -1 and its text is dropped, as the single post below shows.
    ASSERT_EQ(worker.SendAlarmSms("Vistrel-camera3"), 0);
    EXPECT_EQ(worker.SendAlarmSms("again"), -1) << "busy";
    // The job must be over before its post is read and before the account is changed for the next
    // one.
    ASSERT_TRUE(AwaitTrue([&] { return !worker.isBusy(); }));
    auto sent = posts();
    ASSERT_EQ(sent.size(), 1u);
    // For gateway 0 the user comes from the callback with "VL" put in front: "admin" becomes
    // "VLadmin". The account's own user and password are not set here.
    EXPECT_NE(sent[0].body.find("user=VLadmin&pass=Secret1&"), std::string::npos) << sent[0].body;
    EXPECT_NE(sent[0].body.find("&url=http%3A%2F%2F10.0.0.5%3A30056%2Fkam3.wml"), std::string::npos) << sent[0].body;

    account.gateway = 3;
    account.mode = kSmsPlain;
    account.user = "camuser";
    account.password = "campass";
    worker.setAccount(account);
    // The reply does not begin with "0 OK", so the send is not confirmed and the worker writes the
    // log line checked below. The call itself had already returned 0.
    answer("/http4sms/send.asp", 200, "", "1 failed");
    ASSERT_EQ(worker.SendAlarmSms("text"), 0);
    ASSERT_TRUE(AwaitTrue([&] { return !worker.isBusy(); }));
    sent = posts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body.rfind("USER=camuser&PW=campass&", 0), 0u) << sent[0].body;
    EXPECT_NE(ReadFile(m_home.path() + "Vistrel.log").find(" Kam3 Blad SMS - 3"), std::string::npos);

    // The job is still accepted with 0 and runs to its end; only the missing post shows that it
    // was held back.
    link.mode = 0; // no connection mode: nothing goes out
    ASSERT_EQ(worker.SendAlarmSms("text"), 0);
    ASSERT_TRUE(AwaitTrue([&] { return !worker.isBusy(); }));
    EXPECT_TRUE(posts().empty());
}

}
}
