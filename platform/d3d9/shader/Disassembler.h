// The disassembler: prints shader bytecode as the familiar assembly text, one instruction a
// line ("    dp4 oPos.x, v0, c0"), with the constant table as a comment header.
#pragma once

#include "platform/d3d9/shader/Bytecode.h"

#include <span>
#include <string>

namespace pd::shader {

struct DisassembleOptions {
    bool constantTable = true; // print the CTAB block as "//" comment lines
    bool comments = false;     // print other comment blocks as their size
};

// Disassembles a token stream. Undecodable input is not fatal: the text ends with a line
// "// error: <reason> at token N".
std::string Disassemble(std::span<const DWORD> tokens, const DisassembleOptions& options = {});

// The text of one instruction without indentation ("mad r0.xy, v0, c1.x, -r1"); empty for a
// comment or the end token.
std::string DisassembleInstruction(const Instruction& ins, DWORD version);

// Register name as printed: r3, v0, c12, oPos, oT1, oC0, s0, aL, p0...
std::string RegisterName(DWORD type, DWORD number, DWORD version);

} // namespace pd::shader
