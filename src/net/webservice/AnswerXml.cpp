#include "net/webservice/internal/AnswerXml.h"

#include "core/GbkText.h"
#include "core/Text.h"
#include "net/webservice/WebXml.h"

std::unique_ptr<pugi::xml_document> ParseAnswer(std::string_view gbk) {
    std::string text = GbkToUtf8(gbk);
    auto doc = std::make_unique<pugi::xml_document>();
    pugi::xml_parse_result parsed = doc->load_buffer(
        text.data(), text.size(), pugi::parse_default | pugi::parse_declaration, pugi::encoding_utf8);
    if (!parsed)
        throw CWebError(std::string("回复的XML格式错误：") + parsed.description() + "（位置 " +
                        std::to_string(parsed.offset) + "）");
    return doc;
}

pugi::xml_node AnswerRoot(const pugi::xml_document& doc) { return doc.first_child().next_sibling(); }

std::u16string NodeText(pugi::xml_node node) { return Utf8ToU16(node.child_value()); }

std::int32_t NodeInt32(pugi::xml_node node) { return ParseInt32(node.child_value(), node.name()); }
std::int64_t NodeInt64(pugi::xml_node node) { return ParseInt64(node.child_value(), node.name()); }
