// What a failed pending operation's result code means, in words for the user: the rule that
// failed (the codes of this library's writes, of the in-place library and of the disk-style
// conversion), and a detail the operation noted while it ran (which partition broke which rule,
// as the conversion engine says it). The apply controller takes both after a run; the apply's
// result window shows them under the failed operation and its target. Also the sentence form
// the controllers give an engine's refusal. Any thread.
#pragma once

#include <QString>
#include <string>

namespace panelhost {

// The sentence for a result code; a code without one is named as a number.
QString DescribeFailure(int code);

// A reason as the engines word it ("the disk is offline") made a sentence for the user: trimmed,
// its first letter capital, ending in a full stop. Empty stays empty.
QString Sentence(const std::string& text);

// Notes what the running operation found (replacing an earlier note); TakeFailureDetail gives
// it and clears it. The apply clears it before a run.
void NoteFailureDetail(const std::string& detail);
QString TakeFailureDetail();

}  // namespace panelhost
