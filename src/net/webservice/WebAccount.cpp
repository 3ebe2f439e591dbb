// Registration, login and feedback requests.

#include "net/webservice/WebGlobal.h"
#include "net/webservice/WebXml.h"
#include "net/webservice/internal/AnswerXml.h"
#include "net/webservice/internal/Transport.h"

#include "core/GbkText.h"
#include "core/Text.h"

namespace {

// Builds the request for either mode; the modes differ in the activity code and in the optional
// fields. City, email and mobile go out only with a new registration, and only when filled in.
// Values from the user pass through XmlText, the markup around them does not.
std::u16string AccountRequest(eRegist mode, const Regist& regist) {
    std::u16string req(kXmlDecl);
    req += u"<opg><activitycode>";
    req += mode == REGIST_NEW ? u"0002" : u"0006";
    req += u"</activitycode><processtime>";
    req += ProcessTime();
    req += u"</processtime><actioncode>0</actioncode><svccont><info><syscode>3502</syscode>";
    req += u"<username>" + XmlText(regist.username) + u"</username>";
    req += u"<pwd>" + XmlText(regist.pwd) + u"</pwd>";
    if (mode == REGIST_NEW) {
        if (!regist.city.empty())
            req += u"<city>" + XmlText(regist.city) + u"</city>";
        if (!regist.email.empty())
            req += u"<email>" + XmlText(regist.email) + u"</email>";
        if (!regist.mobile.empty())
            req += u"<mobile>" + XmlText(regist.mobile) + u"</mobile>";
    }
    req += u"</info></svccont></opg>";
    return req;
}

// The text after the mode's word for a non-zero result code.
std::u16string AccountCodeText(std::int32_t code, std::u16string_view received) {
    // These are sentence endings, completed by the caller: "登录" and code 1026 give
    // "登录时，用户名或密码错误！". An unknown code is shown as the text received, not as the parsed number.
    switch (code) {
    case 1001:
        return u"时交易超时！";
    case 1005:
        return u"失败！";
    case 1009:
        return u"时，用户名已经存在！";
    case 1014:
        return u"时，修改用户名密码失败！";
    case 1015:
        return u"时，Email格式错误！";
    case 1017:
        return u"时，Email有重复！";
    case 1021:
        return u"时，用户名不合法！";
    case 1022:
        return u"时，用户名已经被修改过一次，不能再被修改！";
    case 1026:
        return u"时，用户名或密码错误！";
    default:
        return u"时错误代码：" + std::u16string(received);
    }
}

std::shared_ptr<const Regist> UserFromAnswer(pugi::xml_node info) {
    // The record is filled completely before it is handed out as const, so once it is stored in
    // stRegist other threads can read it without a lock. Elements the answer lacks leave their
    // fields empty, and unknown ones are skipped.
    auto user = std::make_shared<Regist>();
    for (pugi::xml_node field : info.children()) {
        if (NameIs(field, "userid"))
            user->userid = NodeText(field);
        else if (NameIs(field, "username"))
            user->username = NodeText(field);
        else if (NameIs(field, "pwd"))
            user->pwd = NodeText(field);
        else if (NameIs(field, "city"))
            user->city = NodeText(field);
        else if (NameIs(field, "email"))
            user->email = NodeText(field);
        else if (NameIs(field, "mobile"))
            user->mobile = NodeText(field);
    }
    return user;
}

}  // namespace

namespace {

// A request the service did not answer, told in the words of this request: failedText
// when no text came with the record (an answer other than 200), else prefix before it.
kestrel::Failure Unanswered(kestrel::Failure f, std::u16string_view failedText, std::u16string_view prefix,
                            const std::u16string& url) {
    // The address is added only when the failure has no text of its own. Otherwise the text is
    // kept behind the prefix, and an empty prefix leaves it unchanged.
    if (f.text.empty()) {
        f.text = failedText;
        f.address = U16ToUtf8(url);
    } else {
        f.text = std::u16string(prefix) + f.text;
    }
    return f;
}

}  // namespace

// Sends a registration or login and judges the answer step by step: transport, response element,
// result code, then content. Only a successful login changes stRegist; a failure leaves the user
// who was logged in before, and a new registration does not log anyone in.
kestrel::Result<void> CWebGlobal::SubmitRegist(eRegist mode, const Regist& regist) {
    using kestrel::Failure;
    using kestrel::FailureKind;
    const std::u16string word = mode == REGIST_NEW ? u"注册" : u"登录";
    const Failure badXml(FailureKind::Server, word + u"时回复的XML格式错误！");
    try {
        std::u16string req = AccountRequest(mode, regist);
        if (stWebUrl.Regist.empty())
            return Failure(FailureKind::Other, u"配置不完整，无法进行" + word + u"！");
        auto doc = Request(bAbort, stWebUrl.Regist, U16ToGbk(req));
        if (!doc)
            return Unanswered(doc.error(), word + u"失败！", word, stWebUrl.Regist);

        pugi::xml_node response, svccont;
        // Both elements are collected first, so their order in the answer does not matter.
        for (pugi::xml_node child : AnswerRoot(**doc).children()) {
            if (NameIs(child, "response"))
                response = child;
            else if (NameIs(child, "svccont"))
                svccont = child;
        }
        if (!response)
            return badXml;
        pugi::xml_node rspcode = response.child("rspcode");
        if (!rspcode)
            return badXml;
        // The code is checked before svccont is required, so a refusal that comes without content
        // still gives its own reason instead of the XML format error.
        if (std::int32_t code = NodeInt32(rspcode); code != 0)
            return Failure(FailureKind::Server, word + AccountCodeText(code, NodeText(rspcode)));
        if (!svccont)
            return badXml;
        // The first child of svccont is taken as the info element, whatever its name. If there is
        // none, the stored user has only empty fields, and SubmitAdvice treats an empty userid as
        // not logged in.
        if (mode == REGIST_LOGIN)
            stRegist.store(UserFromAnswer(svccont.first_child()));
        return {};
    } catch (const std::exception& e) {
        LogWebFailure(e);
        // An exception during shutdown counts as cancelled and any other as a network failure,
        // including one thrown while the answer was being read.
        return Failure(bAbort.load() ? FailureKind::Cancelled : FailureKind::Network, word + FailureText(e));
    }
}

kestrel::Result<void> CWebGlobal::SubmitAdvice(std::u16string_view content) {
    using kestrel::Failure;
    using kestrel::FailureKind;
    constexpr std::u16string_view kFailed = u"提交意见反馈失败！";
    // Loaded once: the shared pointer keeps this record alive and unchanged even if a login on
    // another thread replaces stRegist meanwhile. Without a userid nothing is sent.
    std::shared_ptr<const Regist> user = stRegist.load();
    if (!user || user->userid.empty())
        return Failure(FailureKind::Other, u"请先登录，再反馈。");
    try {
        std::u16string req(kXmlDecl);
        req += u"<opg>\t<activitycode>0001</activitycode>\t<processtime>";
        req += ProcessTime();
        req +=
            u"</processtime>\t<actioncode>0</actioncode>\t<svccont>\t\t<info>\t\t\t<syscode>3502</"
            u"syscode>\t\t\t<udid>";
        req += XmlText(user->userid);
        req += u"</udid>\t\t\t<title>软件相关问题</title>\t\t\t<problem>";
        req += XmlText(content);
        req += u"</problem>\t\t</info>\t</svccont></opg>";
        if (stWebUrl.Advice.empty())
            return Failure(FailureKind::Other, u"配置不完整，无法提交意见反馈！");
        auto doc = Request(bAbort, stWebUrl.Advice, U16ToGbk(req));
        if (!doc)
            return Unanswered(doc.error(), kFailed, u"", stWebUrl.Advice);
        // A null node yields null children, so the one test of rspcode below also covers a missing
        // root or response element.
        pugi::xml_node response = AnswerRoot(**doc).child("response");
        pugi::xml_node rspcode = response.child("rspcode");
        if (!rspcode)
            return Failure(FailureKind::Server, kFailed);
        std::int32_t code = NodeInt32(rspcode);
        if (code == 0)
            return {};
        // Only the timeout code has a text of its own here; other codes end in the general failure
        // text and are not shown.
        return Failure(FailureKind::Server, code == 1001 ? std::u16string_view(u"交易超时！") : kFailed);
    } catch (const std::exception& e) {
        LogWebFailure(e);
        return Failure(bAbort.load() ? FailureKind::Cancelled : FailureKind::Network, FailureText(e));
    }
}
