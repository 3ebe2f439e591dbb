/*
 * Turns the service's GBK answer into a pugixml document and gives the readers small helpers for
 * its nodes. ParseAnswer yields the document or a Failure with a text for the user; AnswerRoot
 * then finds the element to read. The nodes are only handles, so the document has to outlive them.
 */
#include "net/webservice/internal/AnswerXml.h"

#include "core/GbkText.h"
#include "core/Log.h"
#include "core/Text.h"
#include "net/webservice/WebXml.h"

namespace {

// What is wrong with the answer, in the user's words; the parser's own goes to the log.
const char* ParseProblem(pugi::xml_parse_status status) {
    switch (status) {
    case pugi::status_unrecognized_tag:
        return "无法识别的标签";
    case pugi::status_bad_pi:
        return "声明或处理指令不完整";
    case pugi::status_bad_comment:
        return "注释不完整";
    case pugi::status_bad_cdata:
        return "CDATA段不完整";
    case pugi::status_bad_doctype:
        return "文档类型声明不完整";
    case pugi::status_bad_pcdata:
        return "文本内容不完整";
    case pugi::status_bad_start_element:
        return "开始标签不完整";
    case pugi::status_bad_attribute:
        return "属性不完整";
    case pugi::status_bad_end_element:
        return "结束标签不完整";
    case pugi::status_end_element_mismatch:
        return "开始标签与结束标签不匹配";
    case pugi::status_no_document_element:
        return "没有任何元素";
    case pugi::status_out_of_memory:
        return "内存不足";
    default:
        return "无法解析";
    }
}

}  // namespace

kestrel::Result<std::unique_ptr<pugi::xml_document>> ParseAnswer(std::string_view gbk) {
    std::string text = GbkToUtf8(gbk);
    auto doc = std::make_unique<pugi::xml_document>();
    // parse_declaration keeps the XML declaration as a node of its own, which AnswerRoot counts
    // on. The offset reported on failure counts in the converted UTF-8 text, not in the GBK bytes
    // received.
    pugi::xml_parse_result parsed = doc->load_buffer(
        text.data(), text.size(), pugi::parse_default | pugi::parse_declaration, pugi::encoding_utf8);
    if (parsed)
        return doc;
    const std::string at = "（位置 " + std::to_string(parsed.offset) + "）";
    const std::string shown = std::string("回复的XML格式错误：") + ParseProblem(parsed.status) + at;
    StrLog((shown + " | XML: " + parsed.description() + at).c_str(), 0);
    kestrel::Failure f(kestrel::FailureKind::Server, Utf8ToU16(shown));
    // Permanent keeps GetMapDataInfo from asking its retry hook about a malformed answer.
    f.transience = kestrel::FailureClass::Permanent;
    return f;
}

// The first node is the declaration, the second the root element. With no second node the result
// is a null node, which pugixml treats as having no children.
pugi::xml_node AnswerRoot(const pugi::xml_document& doc) { return doc.first_child().next_sibling(); }

std::u16string NodeText(pugi::xml_node node) { return Utf8ToU16(node.child_value()); }

std::int32_t NodeInt32(pugi::xml_node node) { return ParseInt32(node.child_value(), node.name()); }
std::int64_t NodeInt64(pugi::xml_node node) { return ParseInt64(node.child_value(), node.name()); }
