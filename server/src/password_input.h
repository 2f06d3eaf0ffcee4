#pragma once

#include <QByteArray>
#include <cstdio>
#include <optional>

// Reads a password from standard input, never from the command line (where other users of the machine
// could read it). At a terminal it asks twice without echo; from a pipe it takes the first line.
namespace PasswordInput {

std::optional<QByteArray> read(std::FILE* input = stdin);

// One line without its line ending; none at end of input before any character.
std::optional<QByteArray> readLine(std::FILE* input);

} // namespace PasswordInput
