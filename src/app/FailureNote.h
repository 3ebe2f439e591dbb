#pragma once
// What a person reads under a failure's own text: why it failed and where the log that
// tells more is. The window's message box and kestrel-cli show the same lines.

#include "core/Failure.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct tagOprtData;

namespace kestrel {

// "原因：…" when the record knows why, then "日志：<the log file>"; empty for no failure
// and for a cancel, which the person asked for.
std::u16string FailureNote(const Failure& f);

// The note only when the record knows why: a refusal the server gave in its own words
// needs none.
std::u16string ReasonNote(const Failure& f);

// The reason as it stands under a box that shows `shown`: when the failure's own text is
// another (the downloader's, a package's verdict), that text with the package it is
// about leads, and the detail follows in brackets.
std::u16string ReasonUnder(const Failure& f, std::u16string_view shown);

// What a step finished before it ended, as one line: "已下载到电脑：…" for the download
// step, "已安装到手机：…" for the install step; empty when it finished nothing.
std::u16string DoneLine(const std::vector<std::u16string>& done, std::int32_t nStep);

// The lines under the one box that ends a step or tells its refusal: the reason, what the
// step finished, where the log is. A cancel keeps only what was finished.
std::u16string StepNote(const Failure& f, std::u16string_view shown, const std::vector<std::u16string>& done,
                        std::int32_t nStep);

// The running or last operation step's note, for a box showing `shown`.
std::u16string StepFailureNote(tagOprtData& od, std::u16string_view shown);

// Added under "已完成操作，请连接手机!" when the phone went during the download step.
inline constexpr std::u16string_view kAwaitPhoneNote =
    u"数据已下载到电脑，连接手机后点击“数据恢复”即可安装到手机。";

}  // namespace kestrel
