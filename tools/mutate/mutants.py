"""Mutants of one C++ source file, made by rules from its tokens.

Each mutant changes one place and keeps every line where it was, so that the
coverage of the unchanged file says which tests reach it. The rules:

  comparison  flipped (< to >=) and moved by one (< to <=); == and != swapped
  logic       && and || swapped; one operand of a condition's && or || chain
              dropped; a unary ! removed
  condition   an if's or while's condition made true, and made false
  constant    an integer moved by one (0 to 1); true/false and TRUE/FALSE
              swapped; an error code or a named Windows constant replaced
  arguments   two neighbouring arguments of a call swapped
  statement   an expression statement (a call, an assignment, an increment)
              or a braceless if deleted

Comments, strings, preprocessor lines and static_assert are left alone; so are
< and > without blanks on both sides (template brackets, as the code is
formatted).
"""
import re
from dataclasses import dataclass

TOKEN = re.compile(
    r"""
    (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<preprocessor>^[ \t]*\#(?:[^\n]*\\\n)*[^\n]*)
  | (?P<string>(?:u8|u|U|L)?"(?:\\.|[^"\\\n])*")
  | (?P<char>(?:u8|u|U|L)?'(?:\\.|[^'\\\n])*')
  | (?P<number>(?:0[xX][0-9a-fA-F']+|\d[\d']*(?:\.\d+)?)[uUlL]*)
  | (?P<identifier>[A-Za-z_]\w*)
  | (?P<punctuator>->\*|<<=|>>=|\.\.\.|::|->|\+\+|--|<<|>>|<=|>=|==|!=|&&|\|\||[-+*/%&|^]=|[][(){};:,.?~!<>=+\-*/%&|^])
  | (?P<space>\s+)
    """,
    re.VERBOSE | re.DOTALL | re.MULTILINE,
)


@dataclass
class Token:
    kind: str
    text: str
    start: int
    end: int
    line: int
    spaced_before: bool = False
    spaced_after: bool = False


@dataclass
class Mutant:
    line: int
    start: int  # character offsets in the file
    end: int
    replacement: str
    rule: str
    change: str  # what a person reads: `a < b` -> `a <= b`

    def apply(self, text):
        # Lines stay where they are: a replaced span keeps its line breaks.
        removed = text[self.start:self.end]
        return text[:self.start] + self.replacement + "\n" * removed.count("\n") + text[self.end:]


def tokens(text):
    out, position, line = [], 0, 1
    while position < len(text):
        match = TOKEN.match(text, position)
        if match is None:  # a character of no token: stepped over
            position += 1
            continue
        kind = match.lastgroup
        if kind != "space":
            out.append(Token(kind, match.group(), match.start(), match.end(), line))
        line += match.group().count("\n")
        position = match.end()
    code = [t for t in out if t.kind not in ("comment", "preprocessor")]
    for t in code:
        t.spaced_before = t.start > 0 and text[t.start - 1] in " \t\n"
        t.spaced_after = t.end < len(text) and text[t.end] in " \t\n"
    return code


COMPARISONS = {
    "<": ["<=", ">="], "<=": ["<", ">"], ">": [">=", "<="], ">=": [">", "<"], "==": ["!="], "!=": ["=="],
}
SWAPPED_WORDS = {"true": "false", "false": "true", "TRUE": "FALSE", "FALSE": "TRUE"}
# Named constants of the platform and of the module, each with a neighbour of
# its kind that a wrong choice would have given.
NAMED_CONSTANTS = {
    "REG_SZ": "REG_EXPAND_SZ", "KEY_ALL_ACCESS": "KEY_READ", "KEY_SET_VALUE": "KEY_QUERY_VALUE",
    "HKEY_LOCAL_MACHINE": "HKEY_CURRENT_USER", "FILE_MAP_ALL_ACCESS": "FILE_MAP_READ", "FILE_MAP_READ": "FILE_MAP_WRITE",
    "MB_OK": "MB_OKCANCEL", "CP_ACP": "CP_OEMCP", "CP_OEMCP": "CP_ACP", "CP_UTF8": "CP_ACP",
    "MEM_COMMIT": "MEM_RESERVE", "PAGE_GUARD": "PAGE_NOCACHE", "PAGE_NOACCESS": "PAGE_READONLY",
    "PAGE_READWRITE": "PAGE_READONLY", "PAGE_READONLY": "PAGE_READWRITE", "PAGE_EXECUTE_READ": "PAGE_EXECUTE",
    "PAGE_WRITECOPY": "PAGE_READONLY", "PAGE_EXECUTE_READWRITE": "PAGE_EXECUTE_READ",
    "PAGE_EXECUTE_WRITECOPY": "PAGE_EXECUTE_READ", "MEM_RELEASE": "MEM_DECOMMIT", "MEM_RESERVE": "MEM_COMMIT",
    "INVALID_HANDLE_VALUE": "nullptr", "TLS_OUT_OF_INDEXES": "0", "MAX_PATH": "(MAX_PATH - 1)",
    "DLL_PROCESS_ATTACH": "DLL_THREAD_ATTACH", "DLL_PROCESS_DETACH": "DLL_THREAD_DETACH",
    "WC_NO_BEST_FIT_CHARS": "0", "MB_ERR_INVALID_CHARS": "0", "LANG_NEUTRAL": "LANG_ENGLISH",
    "SUBLANG_NEUTRAL": "SUBLANG_DEFAULT", "RT_STRING": "RT_BITMAP",
    "PlugInErrorNone": "PlugInErrorParameter", "PlugInErrorVersion": "PlugInErrorParameter",
    "PlugInErrorParameter": "PlugInErrorVersion", "PlugInInterfaceVersion": "(PlugInInterfaceVersion + 1)",
    "PLUGIN_STOP_REQUEST": "(PLUGIN_STOP_REQUEST + 1)",
}
NOT_CALLEES = {"if", "while", "for", "switch", "return", "sizeof", "alignof", "decltype", "static_assert", "catch",
               "defined", "__attribute__", "alignas", "noexcept", "operator"}
NOT_STATEMENTS = {"return", "break", "continue", "case", "default", "using", "typedef", "namespace", "struct", "class",
                  "enum", "union", "template", "static_assert", "public", "private", "protected", "for", "while",
                  "do", "switch", "else", "goto", "extern", "friend", "explicit", "virtual", "inline", "constexpr",
                  "static", "const", "volatile", "va_list", "auto"}
DECLARATION_STARTS = {"const", "static", "constexpr", "volatile", "unsigned", "signed", "struct", "class", "enum"}


def shortened(text, limit=60):
    text = " ".join(text.split())
    return text if len(text) <= limit else text[:limit - 3] + "..."


def matching(code, index):
    """The index of the bracket that closes the one at index."""
    opening = code[index].text
    closing = {"(": ")", "[": "]", "{": "}"}[opening]
    depth = 0
    for j in range(index, len(code)):
        if code[j].text == opening:
            depth += 1
        elif code[j].text == closing:
            depth -= 1
            if depth == 0:
                return j
    return None


def protected_spans(code):
    """Token ranges left alone: static_assert's arguments."""
    spans = []
    for i, t in enumerate(code):
        if t.text == "static_assert" and i + 1 < len(code) and code[i + 1].text == "(":
            spans.append((i, matching(code, i + 1) or len(code) - 1))
    return spans


def top_level_splits(code, begin, end, separators):
    """Indices of separator tokens at bracket depth 0 within [begin, end)."""
    depth, found = 0, []
    for j in range(begin, end):
        text = code[j].text
        if text in "([{":
            depth += 1
        elif text in ")]}":
            depth -= 1
        elif depth == 0 and text in separators:
            found.append(j)
    return found


def is_declaration(code, begin, end):
    """A statement that declares a name: a (qualified, templated) type followed by a name."""
    j = begin
    while j < end and code[j].text in DECLARATION_STARTS:
        j += 1
    if j >= end or code[j].kind != "identifier":
        return False
    j += 1
    while j + 1 < end and code[j].text == "::" and code[j + 1].kind == "identifier":
        j += 2
    if j < end and code[j].text == "<" and not code[j].spaced_before:
        depth = 0
        while j < end:
            depth += {"<": 1, ">": -1, ">>": -2}.get(code[j].text, 0)
            j += 1
            if depth <= 0:
                break
    while j < end and code[j].text in ("*", "&", "&&", "const"):
        j += 1
    return j < end and code[j].kind == "identifier"


def block_braces(code):
    """For each '{', whether it opens a block of statements (not a namespace, class or initializer)."""
    blocks = {}
    for i, t in enumerate(code):
        if t.text == "{":
            before = code[i - 1].text if i > 0 else ""
            blocks[i] = before in (")", "else", "do", "{", "}", ";", ":", "const", "override", "noexcept", "]")
    return blocks


def mutants(text):
    code = tokens(text)
    spans = protected_spans(code)
    found = []

    def protected(index):
        return any(a <= index <= b for a, b in spans)

    def add(first, last, replacement, rule, change):
        found.append(Mutant(code[first].line, code[first].start, code[last].end, replacement, rule, change))

    def source(first, last):
        return text[code[first].start:code[last].end]

    for i, t in enumerate(code):
        if protected(i):
            continue
        # Comparisons, between blanks: not template brackets.
        if t.text in COMPARISONS and t.spaced_before and t.spaced_after:
            for other in COMPARISONS[t.text]:
                add(i, i, other, "comparison", f"`{t.text}` -> `{other}`")
        elif t.text in ("&&", "||") and t.spaced_before and t.spaced_after:
            other = "||" if t.text == "&&" else "&&"
            add(i, i, other, "logic", f"`{t.text}` -> `{other}`")
        elif t.text == "!" and not t.spaced_after:
            add(i, i, "", "logic", f"`!` removed before `{code[i + 1].text}`")
        elif t.kind == "number":
            digits = t.text.rstrip("uUlL").replace("'", "")
            suffix = t.text[len(t.text.rstrip("uUlL")):]
            if "." in digits:
                continue
            value = int(digits, 0)
            choices = [value + 1] + ([value - 1] if value > 0 else [])
            before = code[i - 1].text + " " if i > 0 and code[i - 1].text not in ("(", "[", "{", "<") else ""
            for v in choices:
                written = (hex(v) if digits.lower().startswith("0x") else str(v)) + suffix
                add(i, i, written, "constant", f"`{before}{t.text}` -> `{before}{written}`")
        elif t.text in SWAPPED_WORDS:
            add(i, i, SWAPPED_WORDS[t.text], "constant", f"`{t.text}` -> `{SWAPPED_WORDS[t.text]}`")
        elif t.kind == "identifier" and (t.text.startswith("ERROR_") or t.text in NAMED_CONSTANTS):
            if t.text.startswith("ERROR_"):
                other = "ERROR_INVALID_FUNCTION" if t.text == "ERROR_SUCCESS" else (
                    "ERROR_GEN_FAILURE" if t.text != "ERROR_GEN_FAILURE" else "ERROR_INVALID_FUNCTION")
            else:
                other = NAMED_CONSTANTS[t.text]
            add(i, i, other, "constant", f"`{t.text}` -> `{other}`")

        # Conditions of if and while: made true, made false, one operand dropped.
        if t.text in ("if", "while") and i + 1 < len(code) and code[i + 1].text == "(":
            close = matching(code, i + 1)
            if close is None:
                continue
            condition = source(i + 2, close - 1)
            for value in ("true", "false"):
                add(i + 2, close - 1, value, "condition", f"`{t.text} ({shortened(condition, 40)})` -> `{value}`")
        # Operands of a chain in a condition or a returned value.
        if (t.text in ("if", "while") and i + 1 < len(code) and code[i + 1].text == "(") or t.text == "return":
            if t.text == "return":
                begin = i + 1
                end = next((j for j in range(begin, len(code)) if code[j].text == ";"), len(code))
            else:
                begin, end = i + 2, matching(code, i + 1) or i + 2
            operators = top_level_splits(code, begin, end, ("&&", "||"))
            if operators:
                edges = [begin - 1] + operators + [end]
                for k in range(len(edges) - 1):
                    first, last = edges[k] + 1, edges[k + 1] - 1
                    # The operand and one operator beside it.
                    cut_first, cut_last = (first, edges[k + 1]) if k == 0 else (edges[k], last)
                    add(cut_first, cut_last, "", "logic", f"operand `{shortened(source(first, last), 40)}` dropped")

        # Neighbouring arguments of a call swapped.
        if (t.kind == "identifier" and t.text not in NOT_CALLEES and i + 1 < len(code) and code[i + 1].text == "("
                and i > 0 and (code[i - 1].kind != "identifier" or code[i - 1].text in ("return", "else", "case"))
                and code[i - 1].text not in ("~",)):
            close = matching(code, i + 1)
            if close is None or close == i + 2:
                continue
            commas = top_level_splits(code, i + 2, close, (",",))
            edges = [i + 1] + commas + [close]
            arguments = [(edges[k] + 1, edges[k + 1] - 1) for k in range(len(edges) - 1)]
            for k in range(len(arguments) - 1):
                (a1, a2), (b1, b2) = arguments[k], arguments[k + 1]
                first, second = source(a1, a2), source(b1, b2)
                if first == second:
                    continue
                add(a1, b2, f"{second}, {first}", "arguments",
                    f"`{t.text}`: `{shortened(first, 25)}` and `{shortened(second, 25)}` swapped")

    # Statements of blocks deleted.
    blocks = block_braces(code)
    stack = []
    start = None
    depth = 0
    for i, t in enumerate(code):
        if t.text == "(":
            depth += 1
        elif t.text == ")":
            depth -= 1
        if depth != 0:
            continue
        if t.text == "{":
            stack.append(blocks.get(i, False))
            start = i + 1
            continue
        if t.text == "}":
            if stack:
                stack.pop()
            start = i + 1
            continue
        if t.text == ";":
            if start is not None and stack and stack[-1] and start < i and not protected(start):
                first = code[start]
                braceless_if = first.text == "if" and not any(c.text == "{" for c in code[start:i])
                deletable = braceless_if or (
                    first.text not in NOT_STATEMENTS and first.kind in ("identifier", "punctuator")
                    and not is_declaration(code, start, i)
                    and any(c.text in ("(", "=", "++", "--", "+=", "-=", "|=", "&=") for c in code[start:i]))
                if deletable:
                    add(start, i, "", "statement", f"deleted `{shortened(source(start, i))}`")
            start = i + 1
        elif t.text == ":" and start is not None and code[start].text in ("case", "default", "public", "private"):
            start = i + 1  # a label: the statement begins after it
    found.sort(key=lambda m: (m.start, m.rule))
    return found


if __name__ == "__main__":
    import sys

    for path in sys.argv[1:]:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for m in mutants(text):
            print(f"{path}:{m.line}: [{m.rule}] {m.change}")
