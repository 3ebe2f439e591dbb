// Registration, login and feedback against the stand-in.

#include "WebFixture.h"

#include "net/webservice/WebXml.h"

#include <atomic>

namespace {

// Sends registrations, logins and feedback through m_web, then compares the failure text, the
// request last received and the user held in stRegist. Some answers come from the running service,
// while Canned supplies fixed ones to force a result code or broken XML. A successful login fills
// stRegist and feedback needs the user id from it, so a test of accepted feedback has to register,
// log in and submit in that order.
class AccountTest : public WebTest {
protected:
    // A user name no other test of this run has registered.
    static std::u16string Fresh(const char16_t* base) {
        // Shared by all callers and raised before use, so the base a&b< becomes a&b<1 on the first
        // call.
        static std::atomic<int> n{0};
        std::string suffix = std::to_string(++n);
        return base + std::u16string(suffix.begin(), suffix.end());
    }
    // City, email and mobile stay empty unless the test sets them.
    static Regist User(std::u16string name, std::u16string pwd) {
        Regist r;
        r.username = std::move(name);
        r.pwd = std::move(pwd);
        return r;
    }
    static std::string Text(const std::u16string& s) { return U16ToUtf8(s); }
    static std::string Text(const kestrel::Failure& f) { return U16ToUtf8(f.text); }
    // Reads the error even after success, where its text is empty; comparing with "" is therefore
    // how these tests check that a call succeeded.
    static std::string Text(const kestrel::Result<void>& r) { return Text(r.error()); }
};

TEST_F(AccountTest, RegisterThenLogIn) {
    // The & and < have to be escaped in the request and resolved in the answer, so the name tests
    // both directions.
    const std::u16string name = Fresh(u"a&b<");
    Regist reg = User(name, u"pw&1");
    reg.city = u"0592";
    EXPECT_EQ(Text(m_web.SubmitRegist(REGIST_NEW, reg)), "");
    const std::string sent = Last("regist");
    EXPECT_NE(sent.find("<activitycode>0002</activitycode>"), std::string::npos);
    EXPECT_NE(sent.find("<username>" + Text(XmlText(name)) +
                        "</username><pwd>pw&amp;1</pwd><city>0592</city></info>"),
              std::string::npos)
        << sent;
    // Optional fields left empty are omitted altogether and not sent as empty elements.
    EXPECT_EQ(sent.find("<email>"), std::string::npos);
    EXPECT_EQ(sent.find("<mobile>"), std::string::npos);
    EXPECT_EQ(m_web.stRegist.load(), nullptr);  // registering never logs in

    EXPECT_EQ(Text(m_web.SubmitRegist(REGIST_NEW, reg)), "注册时，用户名已经存在！");

    Regist login = User(name, u"pw&1");
    // These values differ from the registered ones on purpose. The login request must leave them
    // out, and the stored user must show city 0592 from the answer, not 010 from this record.
    login.city = u"010";
    login.email = u"x@y.cn";
    EXPECT_EQ(Text(m_web.SubmitRegist(REGIST_LOGIN, login)), "");
    const std::string loginSent = Last("regist");
    EXPECT_NE(loginSent.find("<activitycode>0006</activitycode>"), std::string::npos);
    for (const char* tag : {"<city>", "<email>", "<mobile>"})
        EXPECT_EQ(loginSent.find(tag), std::string::npos) << tag;

    auto user = m_web.stRegist.load();
    ASSERT_NE(user, nullptr);
    EXPECT_FALSE(user->userid.empty());
    EXPECT_EQ(user->username, name);  // entity references come back resolved
    EXPECT_EQ(user->pwd, u"pw&1");
    EXPECT_EQ(user->city, u"0592");
    EXPECT_TRUE(user->email.empty());  // not in the answer: left empty
    EXPECT_TRUE(user->mobile.empty());

    // A failed login keeps the user logged in.
    EXPECT_EQ(Text(m_web.SubmitRegist(REGIST_LOGIN, User(name, u"wrong"))), "登录时，用户名或密码错误！");
    // Compares the pointers, so the failed login must not even have replaced the user with an
    // equal copy.
    EXPECT_EQ(m_web.stRegist.load(), user);
}

TEST_F(AccountTest, StandinChecksEmail) {
    Regist reg = User(Fresh(u"mail"), u"pw");
    reg.email = u"not-an-address";
    EXPECT_EQ(Text(m_web.SubmitRegist(REGIST_NEW, reg)), "注册时，Email格式错误！");
}

TEST_F(AccountTest, ResultCodeTable) {
    const std::string decl = "<?xml version=\"1.0\" encoding=\"GBK\"?>";
    struct Case {
        std::string code;
        std::string text;  // after the word
    } cases[] = {
        {"1001", "时交易超时！"},           {"1005", "失败！"},
        {"1009", "时，用户名已经存在！"},   {"1014", "时，修改用户名密码失败！"},
        {"1015", "时，Email格式错误！"},    {"1017", "时，Email有重复！"},
        {"1021", "时，用户名不合法！"},     {"1022", "时，用户名已经被修改过一次，不能再被修改！"},
        {"1026", "时，用户名或密码错误！"}, {"1099", "时错误代码：1099"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Canned("regist",
               decl + "<opg><response><rspcode>" + c.code + "</rspcode></response><svccont/></opg>");
        // The message is the word for the operation followed by the tail for the code: 1001 gives
        // 登录时交易超时！ here and 注册时交易超时！ below. The tail for 1099 carries the number itself.
        EXPECT_EQ(Text(m_web.SubmitRegist(REGIST_LOGIN, User(u"u", u"p"))), "登录" + c.text);
        EXPECT_EQ(Text(m_web.SubmitRegist(REGIST_NEW, User(u"u", u"p"))), "注册" + c.text);
    }
    EXPECT_EQ(m_web.stRegist.load(), nullptr);
}

TEST_F(AccountTest, MalformedAnswersAndMissingAddress) {
    const std::string decl = "<?xml version=\"1.0\" encoding=\"GBK\"?>";
    // The kind says who failed; a status the server sent is kept with its address for the
    // reason line.
    struct Case {
        // The first three answers each lack one required part: the response, its rspcode, or
        // svccont. The fourth has an equally incomplete body, but its status 500 decides the text.
        // The last is the smallest answer a registration accepts, with svccont present but empty.
        std::string xml;
        int status;
        std::string text;
        kestrel::FailureKind kind;
        long keptStatus;
    } cases[] = {
        {decl + "<opg><svccont><info/></svccont></opg>", 0, "注册时回复的XML格式错误！",
         kestrel::FailureKind::Server, 0},
        {decl + "<opg><response><x>0</x></response><svccont/></opg>", 0, "注册时回复的XML格式错误！",
         kestrel::FailureKind::Server, 0},
        {decl + "<opg><response><rspcode>0</rspcode></response></opg>", 0, "注册时回复的XML格式错误！",
         kestrel::FailureKind::Server, 0},
        {decl + "<opg/>", 500, "注册失败！", kestrel::FailureKind::Server, 500},
        {decl + "<opg><response><rspcode>0</rspcode></response><svccont/></opg>", 0, "",
         kestrel::FailureKind::None, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        // Empties the answers folder so that each case starts with its own canned answer alone.
        std::filesystem::remove_all(s_root->Path() / "answers");
        Canned("regist", c.xml, c.status);
        const kestrel::Failure f = m_web.SubmitRegist(REGIST_NEW, User(u"u", u"p")).error();
        EXPECT_EQ(Text(f), c.text);
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_EQ(f.status, c.keptStatus);
        // The address is filled only together with a kept status, so of these cases only the one
        // with 500 has it.
        EXPECT_EQ(f.address.empty(), c.keptStatus == 0);
    }
    // With no address configured the call fails with a text of its own, worded for the operation.
    m_web.stWebUrl.Regist.clear();
    EXPECT_EQ(Text(m_web.SubmitRegist(REGIST_NEW, User(u"u", u"p"))), "配置不完整，无法进行注册！");
    EXPECT_EQ(Text(m_web.SubmitRegist(REGIST_LOGIN, User(u"u", u"p"))), "配置不完整，无法进行登录！");
    // No service at all: the network failed, not the server.
    m_web.stWebUrl.Regist = u"http://127.0.0.1:1/regist";
    // Nothing normally listens on port 1 of the local machine, so the connection is refused before
    // any answer exists.
    EXPECT_EQ(m_web.SubmitRegist(REGIST_LOGIN, User(u"u", u"p")).error().kind, kestrel::FailureKind::Network);
}

TEST_F(AccountTest, LoginFillsFromTheFirstChildOfSvccont) {
    // The first child is named data and an empty info follows it, so the fields must be found by
    // position and not by element name. The unknown element other is ignored, and username stays
    // empty because the request's value is not used in its place.
    Canned("regist",
           "<?xml version=\"1.0\"?><opg><response><rspcode>0</rspcode></response>"
           "<svccont><data><userid>77</userid><email>e@x.cn</email><other>1</other></data><info/></svccont></"
           "opg>");
    EXPECT_EQ(Text(m_web.SubmitRegist(REGIST_LOGIN, User(u"u", u"p"))), "");
    auto user = m_web.stRegist.load();
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->userid, u"77");
    EXPECT_EQ(user->email, u"e@x.cn");
    EXPECT_TRUE(user->username.empty());
}

TEST_F(AccountTest, PasswordNeverReachesTheLog) {
    // The XML breaks off before its closing tags, so this login fails on the answer, and the next
    // one fails on the connection.
    Canned("regist", "<?xml version=\"1.0\"?><opg><response><rspcode>zz</rspcode>");
    EXPECT_FALSE(m_web.SubmitRegist(REGIST_LOGIN, User(u"u", u"secret-pw")));
    m_web.stWebUrl.Regist = u"http://127.0.0.1:1/regist";
    EXPECT_FALSE(m_web.SubmitRegist(REGIST_LOGIN, User(u"u", u"secret-pw")));
    const std::string log = Log();
    // Two lines show that both failures were logged; otherwise an empty log would pass the
    // password check below.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
    EXPECT_EQ(log.find("secret-pw"), std::string::npos);
}

TEST_F(AccountTest, Feedback) {
    // Other tests may already have sent feedback, so the last request is remembered and compared
    // instead of expecting none.
    const std::string before = Last("advice");
    EXPECT_EQ(Text(m_web.SubmitAdvice(u"hello")), "请先登录，再反馈。");
    // A stored user with an empty id counts as not logged in.
    LogIn(m_web, u"");
    EXPECT_EQ(Text(m_web.SubmitAdvice(u"hello")), "请先登录，再反馈。");
    EXPECT_EQ(Last("advice"), before);  // nothing was sent

    // An id the service never saw log in is refused.
    LogIn(m_web, u"nobody");
    // The id is not empty, so the login check passes and the refusal comes from the service.
    EXPECT_EQ(Text(m_web.SubmitAdvice(u"hello")), "提交意见反馈失败！");

    const std::u16string name = Fresh(u"fb");
    ASSERT_EQ(Text(m_web.SubmitRegist(REGIST_NEW, User(name, u"p"))), "");
    ASSERT_EQ(Text(m_web.SubmitRegist(REGIST_LOGIN, User(name, u"p"))), "");
    // Mixes markup characters with Chinese text to check escaping and encoding together. The title
    // is supplied by the program, as the caller passes only the problem text.
    EXPECT_EQ(Text(m_web.SubmitAdvice(u"1<2 & 3>2 地图")), "");
    const std::string sent = Last("advice");
    EXPECT_NE(
        sent.find(
            "\t\t\t<title>软件相关问题</title>\t\t\t<problem>1&lt;2 &amp; 3&gt;2 地图</problem>\t\t</info>"),
        std::string::npos)
        << sent;

    Canned("advice", "<?xml version=\"1.0\"?><opg><response><rspcode>1001</rspcode></response></opg>");
    EXPECT_EQ(Text(m_web.SubmitAdvice(u"x")), "交易超时！");
    // The code is 0 but stands outside response, so it does not count as success.
    Canned("advice", "<?xml version=\"1.0\"?><opg><rspcode>0</rspcode></opg>");
    EXPECT_EQ(Text(m_web.SubmitAdvice(u"x")), "提交意见反馈失败！");
    // The user is still logged in here, so the missing address is what stops the call and not the
    // login check.
    m_web.stWebUrl.Advice.clear();
    EXPECT_EQ(Text(m_web.SubmitAdvice(u"x")), "配置不完整，无法提交意见反馈！");
}

}  // namespace
