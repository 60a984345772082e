#include "core/tokenizer.h"

#include "core/interpreter.h"

void restart_tokenizer(Interpreter* ip) {
    ip->tokenizer.kind = TOK_NONE;
    ip->evaluator.operand_expected = 1;
}
