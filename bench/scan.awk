# The row scan as a user would write it in awk: text mode, code words from -v startWord=... -v endWord=...
# Run with LC_ALL=C so that bytes stay bytes.
BEGIN { RS = "\r\n|\r|\n"; depth = 0; row = ""; on = 0; rows = 0 }
function clean(t) {
    while (match(tolower(t), /&nbsp;/)) t = substr(t, 1, RSTART - 1) substr(t, RSTART + 6)
    sub(/ +$/, "", t)
    while (t ~ /[\200-\377]$/) { t = substr(t, 1, length(t) - 1); sub(/ +$/, "", t) }
    if (t ~ /\*$/) { t = substr(t, 1, length(t) - 1); sub(/ +$/, "", t) }
    if (t ~ /[\t|]/) return ""
    return t
}
function finish(fold,    r, s, e) {
    r = fold ? tolower(row) : row
    s = fold ? tolower(startWord) : startWord
    e = fold ? tolower(endWord) : endWord
    if (substr(r, 1, length(s)) == s) on = 1
    if (substr(r, 1, length(e)) == e) on = 0
    if (on) { rows++; print substr(row, 1, length(row) - 1) > aus; print substr(row, 1, length(row) - 1) > csv }
}
{
    line = $0; sub(/^ +/, "", line); sub(/ +$/, "", line)
    tag = 0; head = tolower(substr(line, 1, 4)); three = substr(head, 1, 3)
    if (three == "<tr") { tag = 1; if (row != "") finish(0); row = "" }
    else if (three == "<td" || three == "<th") { tag = 1; depth++ }
    else if (head == "</td" || head == "</th") { tag = 1; depth--; if (row != "") row = row ";" }
    else if (head == "</tr") { tag = 1; if (row != "") finish(1); row = "" }
    if (depth > 0 && !tag && index(line, "<") == 0) { t = clean(line); if (t != "") row = row t }
}
END { print rows " rows" }
