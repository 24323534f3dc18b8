// How payroll tells that an answer was not read whole, in the words of its
// message. payroll-week judges each answer by the same rules before it runs
// payroll, so that a row that payroll would fail to read is refused first.
#ifndef PAYROLL_ANSWER_READING_H
#define PAYROLL_ANSWER_READING_H

#include <cctype>
#include <istream>

// Why a read from IN failed: a number too large for its type fails and
// leaves the type's largest or smallest value behind (AT_LIMIT), which is
// how it is told apart from a mistyped one; a read that failed (the input
// closed or unreadable, or no memory left for a long name) is told apart
// from input that ended, since the operator's answers may still be there.
inline const char *readFault(const std::istream &in, bool atLimit) {
  return atLimit    ? "out of range"
         : in.bad() ? "the input could not be read"
         : in.eof() ? "the input ended"
                    : "not a number";
}

// Why the read of a number just made from IN took no whole answer, or
// nullptr when it did. An answer that goes on past its number (12,50 or
// 40h) was read only in part: the character the number stopped at, still
// unread, is not white space. The end of the input is looked for first,
// since a peek() there would fail the stream and change what the later
// reads take.
inline const char *numberFault(std::istream &in, bool atLimit) {
  if (!in) {
    return readFault(in, atLimit);
  }
  if (!in.eof() && !std::isspace(in.peek())) {
    return "text after the number";
  }
  return nullptr;
}

#endif
