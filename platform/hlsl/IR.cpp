// IR helpers: operation classes, names for listings, and the register layout of uniforms.
#include "platform/hlsl/IR.h"

#include <functional>

namespace pd::hlsl::ir {

bool IsScalarOp(Op op) {
    return op == Op::Rcp || op == Op::Rsq || op == Op::Exp2 || op == Op::Log2 || op == Op::Pow ||
           op == Op::Sin || op == Op::Cos;
}

// Works by exclusion: a new Op counts as pure until it is named here or in IsFlow. The texture and
// derivative ops are pure.
bool IsPure(Op op) {
    return op != Op::Kill && op != Op::Output && op != Op::Input && op != Op::Uniform &&
           op != Op::Const && op != Op::VarRead && op != Op::VarWrite && !IsFlow(op) &&
           op != Op::UniformRel;
}

bool IsFlow(Op op) {
    return op == Op::LoopBegin || op == Op::LoopEnd || op == Op::BreakIf || op == Op::IfBegin ||
           op == Op::Else || op == Op::EndIf;
}

const char* OpName(Op op) {
    // Indexed by the enum's value, so the names must stay in the order of Op; an op inserted
    // without its name shifts the ones after it.
    static const char* const names[] = {
        "const",  "uniform", "input", "uniformrel", "mov",    "add",     "mul",      "mad",
        "min",    "max",     "slt",   "sge",        "cmp",    "lrp",     "frc",      "abs",
        "rcp",    "rsq",     "exp2",  "log2",       "pow",    "sin",     "cos",      "dp2add",
        "dp3",    "dp4",     "nrm",   "dsx",        "dsy",    "tex",     "texp",     "texb",
        "texl",   "texd",    "pack",  "kill",       "output", "varread", "varwrite", "rep",
        "endrep", "breakif", "if",    "else",       "endif"};
    return names[int(op)];
}

int UniformLayout(const Type& t, std::vector<int>& slots) {
    // A std::function, since the lambda calls itself for elements and members. It appends to slots
    // without clearing them and returns the registers used.
    std::function<int(const Type&, int)> place = [&](const Type& ty, int base) -> int {
        switch (ty.kind) {
        case Type::Kind::Scalar:
            slots.push_back(base * 4);
            return 1;
        case Type::Kind::Vector:
            for (int i = 0; i < ty.cols; ++i)
                slots.push_back(base * 4 + i);
            return 1;
        case Type::Kind::Matrix: {
            const bool rowMajor = ty.majority == 1;
            // Values go row by row in both layouts; only the slots differ. A 2x3 matrix gives 0,
            // 1, 2, 4, 5, 6 in two registers when row-major, and 0, 4, 8, 1, 5, 9 in three
            // otherwise.
            for (int r = 0; r < ty.rows; ++r)
                for (int c = 0; c < ty.cols; ++c)
                    slots.push_back(rowMajor ? (base + r) * 4 + c : (base + c) * 4 + r);
            return rowMajor ? ty.rows : ty.cols;
        }
        // Each element starts on a new register: float[3] gives 0, 4, 8.
        case Type::Kind::Array: {
            int used = 0;
            for (int i = 0; i < ty.arraySize; ++i)
                used += place(*ty.element, base + used);
            return used;
        }
        // Members are not packed together: a float followed by a float3 gives 0, 4, 5, 6 in two
        // registers.
        case Type::Kind::Struct: {
            int used = 0;
            for (const StructMember& m : ty.members)
                used += place(*m.type, base + used);
            return used;
        }
        // Other kinds add no slots and take no float4 register.
        default:
            return 0;
        }
    };
    return place(t, 0);
}

} // namespace pd::hlsl::ir
