// The grammar as one X-macro list, in rule-id order.
//
// DEF_RULE(name, kind, args...)   kind: and_(n) / and_ident / and_blank,
//                                 or_, list, one_or_more, list_with_end
// Arguments: tok(KIND) a token, rule(r) a rule, opt_rule(r) an optional rule.
// Rules 0..57 have compile functions (in this order), 58 is const_object,
// 59..60 are shared helpers; the rest never reach the compiler as nodes of
// their own kind.  AND_IDENT = pass the single non-null child through,
// AND_BLANK = append one null child for the compiler's scope pointer.
// clang-format off
#define PX_GRAMMAR(DEF_RULE, DEF_RULE_NC) \
    DEF_RULE(file_input, AND_IDENT, opt_rule(file_input_2)) \
    DEF_RULE(file_input_2, ONE_OR_MORE, rule(file_input_3)) \
    DEF_RULE(decorated, AND_IDENT, rule(decorators), rule(decorated_body)) \
    DEF_RULE(funcdef, AND_BLANK, tok(KW_DEF), tok(NAME), tok(DEL_PAREN_OPEN), opt_rule(typedargslist), tok(DEL_PAREN_CLOSE), opt_rule(funcdefrettype), tok(DEL_COLON), rule(suite)) \
    DEF_RULE(simple_stmt_2, LIST_WITH_END, rule(small_stmt), tok(DEL_SEMICOLON)) \
    DEF_RULE(expr_stmt, AND, rule(testlist_star_expr), opt_rule(expr_stmt_2)) \
    DEF_RULE(testlist_star_expr, LIST_WITH_END, rule(testlist_star_expr_2), tok(DEL_COMMA)) \
    DEF_RULE(del_stmt, AND, tok(KW_DEL), rule(exprlist)) \
    DEF_RULE(pass_stmt, AND, tok(KW_PASS)) \
    DEF_RULE(break_stmt, AND, tok(KW_BREAK)) \
    DEF_RULE(continue_stmt, AND, tok(KW_CONTINUE)) \
    DEF_RULE(return_stmt, AND, tok(KW_RETURN), opt_rule(testlist)) \
    DEF_RULE(yield_stmt, AND, rule(yield_expr)) \
    DEF_RULE(raise_stmt, AND, tok(KW_RAISE), opt_rule(raise_stmt_arg)) \
    DEF_RULE(import_name, AND, tok(KW_IMPORT), rule(dotted_as_names)) \
    DEF_RULE(import_from, AND, tok(KW_FROM), rule(import_from_2), tok(KW_IMPORT), rule(import_from_3)) \
    DEF_RULE(global_stmt, AND, tok(KW_GLOBAL), rule(name_list)) \
    DEF_RULE(nonlocal_stmt, AND, tok(KW_NONLOCAL), rule(name_list)) \
    DEF_RULE(assert_stmt, AND, tok(KW_ASSERT), rule(test), opt_rule(assert_stmt_extra)) \
    DEF_RULE(async_stmt, AND, tok(KW_ASYNC), rule(async_stmt_2)) \
    DEF_RULE(if_stmt, AND, tok(KW_IF), rule(namedexpr_test), tok(DEL_COLON), rule(suite), opt_rule(if_stmt_elif_list), opt_rule(else_stmt)) \
    DEF_RULE(while_stmt, AND, tok(KW_WHILE), rule(namedexpr_test), tok(DEL_COLON), rule(suite), opt_rule(else_stmt)) \
    DEF_RULE(for_stmt, AND, tok(KW_FOR), rule(exprlist), tok(KW_IN), rule(testlist), tok(DEL_COLON), rule(suite), opt_rule(else_stmt)) \
    DEF_RULE(try_stmt, AND, tok(KW_TRY), tok(DEL_COLON), rule(suite), rule(try_stmt_2)) \
    DEF_RULE(with_stmt, AND, tok(KW_WITH), rule(with_stmt_list), tok(DEL_COLON), rule(suite)) \
    DEF_RULE(suite_block_stmts, ONE_OR_MORE, rule(stmt)) \
    DEF_RULE(namedexpr_test, AND_IDENT, rule(test), opt_rule(namedexpr_test_2)) \
    DEF_RULE(test_if_expr, AND_IDENT, rule(or_test), opt_rule(test_if_else)) \
    DEF_RULE(lambdef, AND_BLANK, tok(KW_LAMBDA), opt_rule(varargslist), tok(DEL_COLON), rule(test)) \
    DEF_RULE(lambdef_nocond, AND_BLANK, tok(KW_LAMBDA), opt_rule(varargslist), tok(DEL_COLON), rule(test_nocond)) \
    DEF_RULE(or_test, LIST, rule(and_test), tok(KW_OR)) \
    DEF_RULE(and_test, LIST, rule(not_test), tok(KW_AND)) \
    DEF_RULE(not_test_2, AND, tok(KW_NOT), rule(not_test)) \
    DEF_RULE(comparison, LIST, rule(expr), rule(comp_op)) \
    DEF_RULE(star_expr, AND, tok(OP_STAR), rule(expr)) \
    DEF_RULE(expr, LIST, rule(xor_expr), tok(OP_PIPE)) \
    DEF_RULE(xor_expr, LIST, rule(and_expr), tok(OP_CARET)) \
    DEF_RULE(and_expr, LIST, rule(shift_expr), tok(OP_AMPERSAND)) \
    DEF_RULE(shift_expr, LIST, rule(arith_expr), rule(shift_op)) \
    DEF_RULE(arith_expr, LIST, rule(term), rule(arith_op)) \
    DEF_RULE(term, LIST, rule(factor), rule(term_op)) \
    DEF_RULE(factor_2, AND_IDENT, rule(factor_op), rule(factor)) \
    DEF_RULE(power, AND_IDENT, rule(atom_expr), opt_rule(power_dbl_star)) \
    DEF_RULE(atom_expr_await, AND, tok(KW_AWAIT), rule(atom), opt_rule(atom_expr_trailers)) \
    DEF_RULE(atom_expr_normal, AND_IDENT, rule(atom), opt_rule(atom_expr_trailers)) \
    DEF_RULE(atom_paren, AND, tok(DEL_PAREN_OPEN), opt_rule(atom_2b), tok(DEL_PAREN_CLOSE)) \
    DEF_RULE(atom_bracket, AND, tok(DEL_BRACKET_OPEN), opt_rule(testlist_comp), tok(DEL_BRACKET_CLOSE)) \
    DEF_RULE(atom_brace, AND, tok(DEL_BRACE_OPEN), opt_rule(dictorsetmaker), tok(DEL_BRACE_CLOSE)) \
    DEF_RULE(trailer_paren, AND, tok(DEL_PAREN_OPEN), opt_rule(arglist), tok(DEL_PAREN_CLOSE)) \
    DEF_RULE(trailer_bracket, AND, tok(DEL_BRACKET_OPEN), rule(subscriptlist), tok(DEL_BRACKET_CLOSE)) \
    DEF_RULE(trailer_period, AND, tok(DEL_PERIOD), tok(NAME)) \
    DEF_RULE(subscriptlist, LIST_WITH_END, rule(subscript), tok(DEL_COMMA)) \
    DEF_RULE(subscript_2, AND_IDENT, rule(test), opt_rule(subscript_3)) \
    DEF_RULE(subscript_3, AND, tok(DEL_COLON), opt_rule(subscript_3b)) \
    DEF_RULE(testlist, LIST_WITH_END, rule(test), tok(DEL_COMMA)) \
    DEF_RULE(dictorsetmaker_item, AND_IDENT, rule(test), opt_rule(generic_colon_test)) \
    DEF_RULE(classdef, AND_BLANK, tok(KW_CLASS), tok(NAME), opt_rule(classdef_2), tok(DEL_COLON), rule(suite)) \
    DEF_RULE(yield_expr, AND, tok(KW_YIELD), opt_rule(yield_arg)) \
    DEF_RULE(const_object, CONST) \
    DEF_RULE_NC(generic_colon_test, AND_IDENT, tok(DEL_COLON), rule(test)) \
    DEF_RULE_NC(generic_equal_test, AND_IDENT, tok(DEL_EQUAL), rule(test)) \
    DEF_RULE_NC(single_input, OR, tok(NEWLINE), rule(simple_stmt), rule(compound_stmt)) \
    DEF_RULE_NC(file_input_3, OR, tok(NEWLINE), rule(stmt)) \
    DEF_RULE_NC(eval_input, AND_IDENT, rule(testlist), opt_rule(eval_input_2)) \
    DEF_RULE_NC(eval_input_2, AND, tok(NEWLINE)) \
    DEF_RULE_NC(decorator, AND, tok(OP_AT), rule(dotted_name), opt_rule(trailer_paren), tok(NEWLINE)) \
    DEF_RULE_NC(decorators, ONE_OR_MORE, rule(decorator)) \
    DEF_RULE_NC(decorated_body, OR, rule(classdef), rule(funcdef), rule(async_funcdef)) \
    DEF_RULE_NC(async_funcdef, AND, tok(KW_ASYNC), rule(funcdef)) \
    DEF_RULE_NC(funcdefrettype, AND_IDENT, tok(DEL_MINUS_MORE), rule(test)) \
    DEF_RULE_NC(typedargslist, LIST_WITH_END, rule(typedargslist_item), tok(DEL_COMMA)) \
    DEF_RULE_NC(typedargslist_item, OR, rule(typedargslist_name), rule(typedargslist_star), rule(typedargslist_dbl_star)) \
    DEF_RULE_NC(typedargslist_name, AND_IDENT, tok(NAME), opt_rule(generic_colon_test), opt_rule(generic_equal_test)) \
    DEF_RULE_NC(typedargslist_star, AND, tok(OP_STAR), opt_rule(tfpdef)) \
    DEF_RULE_NC(typedargslist_dbl_star, AND, tok(OP_DBL_STAR), tok(NAME), opt_rule(generic_colon_test)) \
    DEF_RULE_NC(tfpdef, AND, tok(NAME), opt_rule(generic_colon_test)) \
    DEF_RULE_NC(varargslist, LIST_WITH_END, rule(varargslist_item), tok(DEL_COMMA)) \
    DEF_RULE_NC(varargslist_item, OR, rule(varargslist_name), rule(varargslist_star), rule(varargslist_dbl_star)) \
    DEF_RULE_NC(varargslist_name, AND_IDENT, tok(NAME), opt_rule(generic_equal_test)) \
    DEF_RULE_NC(varargslist_star, AND, tok(OP_STAR), opt_rule(vfpdef)) \
    DEF_RULE_NC(varargslist_dbl_star, AND, tok(OP_DBL_STAR), tok(NAME)) \
    DEF_RULE_NC(vfpdef, AND_IDENT, tok(NAME)) \
    DEF_RULE_NC(stmt, OR, rule(compound_stmt), rule(simple_stmt)) \
    DEF_RULE_NC(simple_stmt, AND_IDENT, rule(simple_stmt_2), tok(NEWLINE)) \
    DEF_RULE_NC(small_stmt, OR, rule(del_stmt), rule(pass_stmt), rule(flow_stmt), rule(import_stmt), rule(global_stmt), rule(nonlocal_stmt), rule(assert_stmt), rule(expr_stmt)) \
    DEF_RULE_NC(expr_stmt_2, OR, rule(annassign), rule(expr_stmt_augassign), rule(expr_stmt_assign_list)) \
    DEF_RULE_NC(expr_stmt_augassign, AND_IDENT, rule(augassign), rule(expr_stmt_6)) \
    DEF_RULE_NC(expr_stmt_assign_list, ONE_OR_MORE, rule(expr_stmt_assign)) \
    DEF_RULE_NC(expr_stmt_assign, AND_IDENT, tok(DEL_EQUAL), rule(expr_stmt_6)) \
    DEF_RULE_NC(expr_stmt_6, OR, rule(yield_expr), rule(testlist_star_expr)) \
    DEF_RULE_NC(testlist_star_expr_2, OR, rule(star_expr), rule(test)) \
    DEF_RULE_NC(annassign, AND, tok(DEL_COLON), rule(test), opt_rule(expr_stmt_assign)) \
    DEF_RULE_NC(augassign, OR, tok(DEL_PLUS_EQUAL), tok(DEL_MINUS_EQUAL), tok(DEL_STAR_EQUAL), tok(DEL_AT_EQUAL), tok(DEL_SLASH_EQUAL), tok(DEL_PERCENT_EQUAL), tok(DEL_AMPERSAND_EQUAL), tok(DEL_PIPE_EQUAL), tok(DEL_CARET_EQUAL), tok(DEL_DBL_LESS_EQUAL), tok(DEL_DBL_MORE_EQUAL), tok(DEL_DBL_STAR_EQUAL), tok(DEL_DBL_SLASH_EQUAL)) \
    DEF_RULE_NC(flow_stmt, OR, rule(break_stmt), rule(continue_stmt), rule(return_stmt), rule(raise_stmt), rule(yield_stmt)) \
    DEF_RULE_NC(raise_stmt_arg, AND_IDENT, rule(test), opt_rule(raise_stmt_from)) \
    DEF_RULE_NC(raise_stmt_from, AND_IDENT, tok(KW_FROM), rule(test)) \
    DEF_RULE_NC(import_stmt, OR, rule(import_name), rule(import_from)) \
    DEF_RULE_NC(import_from_2, OR, rule(dotted_name), rule(import_from_2b)) \
    DEF_RULE_NC(import_from_2b, AND_IDENT, rule(one_or_more_period_or_ellipsis), opt_rule(dotted_name)) \
    DEF_RULE_NC(import_from_3, OR, tok(OP_STAR), rule(import_as_names_paren), rule(import_as_names)) \
    DEF_RULE_NC(import_as_names_paren, AND_IDENT, tok(DEL_PAREN_OPEN), rule(import_as_names), tok(DEL_PAREN_CLOSE)) \
    DEF_RULE_NC(one_or_more_period_or_ellipsis, ONE_OR_MORE, rule(period_or_ellipsis)) \
    DEF_RULE_NC(period_or_ellipsis, OR, tok(DEL_PERIOD), tok(ELLIPSIS)) \
    DEF_RULE_NC(import_as_name, AND, tok(NAME), opt_rule(as_name)) \
    DEF_RULE_NC(dotted_as_name, AND_IDENT, rule(dotted_name), opt_rule(as_name)) \
    DEF_RULE_NC(as_name, AND_IDENT, tok(KW_AS), tok(NAME)) \
    DEF_RULE_NC(import_as_names, LIST_WITH_END, rule(import_as_name), tok(DEL_COMMA)) \
    DEF_RULE_NC(dotted_as_names, LIST, rule(dotted_as_name), tok(DEL_COMMA)) \
    DEF_RULE_NC(dotted_name, LIST, tok(NAME), tok(DEL_PERIOD)) \
    DEF_RULE_NC(name_list, LIST, tok(NAME), tok(DEL_COMMA)) \
    DEF_RULE_NC(assert_stmt_extra, AND_IDENT, tok(DEL_COMMA), rule(test)) \
    DEF_RULE_NC(compound_stmt, OR, rule(if_stmt), rule(while_stmt), rule(for_stmt), rule(try_stmt), rule(with_stmt), rule(funcdef), rule(classdef), rule(decorated), rule(async_stmt)) \
    DEF_RULE_NC(async_stmt_2, OR, rule(funcdef), rule(with_stmt), rule(for_stmt)) \
    DEF_RULE_NC(if_stmt_elif_list, ONE_OR_MORE, rule(if_stmt_elif)) \
    DEF_RULE_NC(if_stmt_elif, AND, tok(KW_ELIF), rule(namedexpr_test), tok(DEL_COLON), rule(suite)) \
    DEF_RULE_NC(try_stmt_2, OR, rule(try_stmt_except_and_more), rule(try_stmt_finally)) \
    DEF_RULE_NC(try_stmt_except_and_more, AND_IDENT, rule(try_stmt_except_list), opt_rule(else_stmt), opt_rule(try_stmt_finally)) \
    DEF_RULE_NC(try_stmt_except, AND, tok(KW_EXCEPT), opt_rule(try_stmt_as_name), tok(DEL_COLON), rule(suite)) \
    DEF_RULE_NC(try_stmt_as_name, AND_IDENT, rule(test), opt_rule(as_name)) \
    DEF_RULE_NC(try_stmt_except_list, ONE_OR_MORE, rule(try_stmt_except)) \
    DEF_RULE_NC(try_stmt_finally, AND, tok(KW_FINALLY), tok(DEL_COLON), rule(suite)) \
    DEF_RULE_NC(else_stmt, AND_IDENT, tok(KW_ELSE), tok(DEL_COLON), rule(suite)) \
    DEF_RULE_NC(with_stmt_list, LIST, rule(with_item), tok(DEL_COMMA)) \
    DEF_RULE_NC(with_item, AND_IDENT, rule(test), opt_rule(with_item_as)) \
    DEF_RULE_NC(with_item_as, AND_IDENT, tok(KW_AS), rule(expr)) \
    DEF_RULE_NC(suite, OR, rule(suite_block), rule(simple_stmt)) \
    DEF_RULE_NC(suite_block, AND_IDENT, tok(NEWLINE), tok(INDENT), rule(suite_block_stmts), tok(DEDENT)) \
    DEF_RULE_NC(namedexpr_test_2, AND_IDENT, tok(OP_ASSIGN), rule(test)) \
    DEF_RULE_NC(test, OR, rule(lambdef), rule(test_if_expr)) \
    DEF_RULE_NC(test_if_else, AND, tok(KW_IF), rule(or_test), tok(KW_ELSE), rule(test)) \
    DEF_RULE_NC(test_nocond, OR, rule(lambdef_nocond), rule(or_test)) \
    DEF_RULE_NC(not_test, OR, rule(not_test_2), rule(comparison)) \
    DEF_RULE_NC(comp_op, OR, tok(OP_LESS), tok(OP_MORE), tok(OP_DBL_EQUAL), tok(OP_LESS_EQUAL), tok(OP_MORE_EQUAL), tok(OP_NOT_EQUAL), tok(KW_IN), rule(comp_op_not_in), rule(comp_op_is)) \
    DEF_RULE_NC(comp_op_not_in, AND, tok(KW_NOT), tok(KW_IN)) \
    DEF_RULE_NC(comp_op_is, AND, tok(KW_IS), opt_rule(comp_op_is_not)) \
    DEF_RULE_NC(comp_op_is_not, AND, tok(KW_NOT)) \
    DEF_RULE_NC(shift_op, OR, tok(OP_DBL_LESS), tok(OP_DBL_MORE)) \
    DEF_RULE_NC(arith_op, OR, tok(OP_PLUS), tok(OP_MINUS)) \
    DEF_RULE_NC(term_op, OR, tok(OP_STAR), tok(OP_AT), tok(OP_SLASH), tok(OP_PERCENT), tok(OP_DBL_SLASH)) \
    DEF_RULE_NC(factor, OR, rule(factor_2), rule(power)) \
    DEF_RULE_NC(factor_op, OR, tok(OP_PLUS), tok(OP_MINUS), tok(OP_TILDE)) \
    DEF_RULE_NC(atom_expr, OR, rule(atom_expr_await), rule(atom_expr_normal)) \
    DEF_RULE_NC(atom_expr_trailers, ONE_OR_MORE, rule(trailer)) \
    DEF_RULE_NC(power_dbl_star, AND_IDENT, tok(OP_DBL_STAR), rule(factor)) \
    DEF_RULE_NC(atom, OR, tok(NAME), tok(INTEGER), tok(FLOAT_OR_IMAG), tok(STRING), tok(BYTES), tok(ELLIPSIS), tok(KW_NONE), tok(KW_TRUE), tok(KW_FALSE), rule(atom_paren), rule(atom_bracket), rule(atom_brace)) \
    DEF_RULE_NC(atom_2b, OR, rule(yield_expr), rule(testlist_comp)) \
    DEF_RULE_NC(testlist_comp, AND_IDENT, rule(testlist_comp_2), opt_rule(testlist_comp_3)) \
    DEF_RULE_NC(testlist_comp_2, OR, rule(star_expr), rule(namedexpr_test)) \
    DEF_RULE_NC(testlist_comp_3, OR, rule(comp_for), rule(testlist_comp_3b)) \
    DEF_RULE_NC(testlist_comp_3b, AND_IDENT, tok(DEL_COMMA), opt_rule(testlist_comp_3c)) \
    DEF_RULE_NC(testlist_comp_3c, LIST_WITH_END, rule(testlist_comp_2), tok(DEL_COMMA)) \
    DEF_RULE_NC(trailer, OR, rule(trailer_paren), rule(trailer_bracket), rule(trailer_period)) \
    DEF_RULE_NC(subscript, OR, rule(subscript_3), rule(subscript_2)) \
    DEF_RULE_NC(subscript_3b, OR, rule(subscript_3c), rule(subscript_3d)) \
    DEF_RULE_NC(subscript_3c, AND, tok(DEL_COLON), opt_rule(test)) \
    DEF_RULE_NC(subscript_3d, AND_IDENT, rule(test), opt_rule(sliceop)) \
    DEF_RULE_NC(sliceop, AND, tok(DEL_COLON), opt_rule(test)) \
    DEF_RULE_NC(exprlist, LIST_WITH_END, rule(exprlist_2), tok(DEL_COMMA)) \
    DEF_RULE_NC(exprlist_2, OR, rule(star_expr), rule(expr)) \
    DEF_RULE_NC(dictorsetmaker, AND_IDENT, rule(dictorsetmaker_entry), opt_rule(dictorsetmaker_tail)) \
    DEF_RULE_NC(dictorsetmaker_tail, OR, rule(comp_for), rule(dictorsetmaker_list)) \
    DEF_RULE_NC(dictorsetmaker_list, AND, tok(DEL_COMMA), opt_rule(dictorsetmaker_list2)) \
    DEF_RULE_NC(dictorsetmaker_list2, LIST_WITH_END, rule(dictorsetmaker_entry), tok(DEL_COMMA)) \
    DEF_RULE_NC(classdef_2, AND_IDENT, tok(DEL_PAREN_OPEN), opt_rule(arglist), tok(DEL_PAREN_CLOSE)) \
    DEF_RULE_NC(arglist, LIST_WITH_END, rule(arglist_2), tok(DEL_COMMA)) \
    DEF_RULE_NC(arglist_2, OR, rule(arglist_star), rule(arglist_dbl_star), rule(argument)) \
    DEF_RULE_NC(arglist_star, AND, tok(OP_STAR), rule(test)) \
    DEF_RULE_NC(arglist_dbl_star, AND, tok(OP_DBL_STAR), rule(test)) \
    DEF_RULE_NC(argument, AND_IDENT, rule(test), opt_rule(argument_2)) \
    DEF_RULE_NC(argument_2, OR, rule(comp_for), rule(generic_equal_test), rule(argument_3)) \
    DEF_RULE_NC(argument_3, AND, tok(OP_ASSIGN), rule(test)) \
    DEF_RULE_NC(comp_iter, OR, rule(comp_for), rule(comp_if)) \
    DEF_RULE_NC(comp_for, AND_BLANK, tok(KW_FOR), rule(exprlist), tok(KW_IN), rule(or_test), opt_rule(comp_iter)) \
    DEF_RULE_NC(comp_if, AND, tok(KW_IF), rule(test_nocond), opt_rule(comp_iter)) \
    DEF_RULE_NC(yield_arg, OR, rule(yield_arg_from), rule(testlist)) \
    DEF_RULE_NC(yield_arg_from, AND, tok(KW_FROM), rule(test)) \
    DEF_RULE_NC(dictorsetmaker_entry, OR, rule(star_expr), rule(dictorsetmaker_dbl_star), rule(dictorsetmaker_item)) \
    DEF_RULE_NC(dictorsetmaker_dbl_star, AND, tok(OP_DBL_STAR), rule(expr))
// clang-format on

enum {
// Only the name is used; the kind and the arguments fall away. The paste makes file_input into
// PX_RULE_file_input, and since no enumerator is given a value, the position in the list is the
// rule id: file_input is 0, file_input_2 is 1, decorated is 2. Moving or inserting a rule
// therefore renumbers those behind it. The trailing comma lets the expansions follow one another
// and lets the closing enumerator come after the last of them.
#define PX_GRAMMAR_X_ID(name, kind, ...) PX_RULE_##name,
    // The same macro is passed for both parameters, so DEF_RULE and DEF_RULE_NC entries share one
    // unbroken number sequence. The DEF_RULE part ends with const_object at 58, and the first two
    // DEF_RULE_NC entries, generic_colon_test and generic_equal_test, take 59 and 60. With
    // yield_arg_from at 175, two more rules follow it, so PX_RULE_NUM_RULES comes out as 178, one
    // past the last id and thus the size for a table indexed by rule.
    PX_GRAMMAR(PX_GRAMMAR_X_ID, PX_GRAMMAR_X_ID)
#undef PX_GRAMMAR_X_ID
    PX_RULE_NUM_RULES,
};

// Three anchors tie the list to the numbers that the comment above the grammar relies on: 58 ends
// the compiled range, 61 is the first id after the two shared helpers, and 175 lies close to the
// end. A rule added or dropped ahead of an anchor shifts it and stops the build. Two rules swapped
// between anchors leave all three values as they were, so the order inside each stretch must be
// kept by hand, as must the two rules after yield_arg_from.
static_assert(PX_RULE_const_object == 58 && PX_RULE_single_input == 61 && PX_RULE_yield_arg_from == 175, "rule ids");
