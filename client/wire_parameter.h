#pragma once
// The texts a client puts into a command: device ids, container entries,
// group names, server ids and mode words. Each goes through the protocol's
// one quoting (QuoteString). A text that cannot travel as one parameter is
// refused with a Fernway::CError before anything is sent: a line end in an
// entry name would otherwise end the command early and have the rest run as
// a command of its own.

#include <string>
#include <string_view>

// The text as a string parameter. Throws when it holds a control byte or
// does not fit what a server reads; `what` names it in the message ("the
// device id").
std::string QuotedParameter(std::string_view text, std::string_view what);

// As QuotedParameter, but a text that is one whole string parameter already
// (a catalogue entry passed on in its quotes) goes as it came.
std::string QuotedUnlessQuoted(std::string_view text, std::string_view what);

// A word parameter (ALL, EXTERN): letters, digits and underscores only.
std::string WordParameter(std::string_view text, std::string_view what);
