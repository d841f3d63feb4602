; Text scanned as a game scans its dialogue lines: each round a line is made from a pattern and
; the round number, upper-cased, a word found with string_pos and cut out with string_copy, a
; word replaced everywhere with string_replace_all, and its vowels counted with string_char_at.
; Returns a checksum of the positions, lengths and counts.
== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $n$
    push.i.e 0
    pop.v.i local $check$
    push.i.e 0
    pop.v.i local $k$
loop:
    push.l.v $k$
    push.l.v $n$
    set.v.v lt
    bf finished
    ; line = "the guard at gate " + string(k % 97) + " says: open the gate"
    push.s "the guard at gate "
    push.l.v $k$
    push.i.e 97
    mod.i.v
    call.i string 1
    add.v.s
    push.s " says: open the gate"
    add.s.v
    pop.v.v local $line$
    ; up = string_upper(line)
    push.l.v $line$
    call.i string_upper 1
    pop.v.v local $up$
    ; p = string_pos("SAYS", up)
    push.l.v $up$
    push.s "SAYS"
    conv.s.v
    call.i string_pos 2
    pop.v.v local $p$
    ; word = string_copy(up, p, 4)
    push.i.e 4
    conv.i.v
    push.l.v $p$
    push.l.v $up$
    call.i string_copy 3
    pop.v.v local $word$
    ; fixed = string_replace_all(line, "gate", "door")
    push.s "door"
    conv.s.v
    push.s "gate"
    conv.s.v
    push.l.v $line$
    call.i string_replace_all 3
    pop.v.v local $fixed$
    ; vowels of fixed
    push.i.e 0
    pop.v.i local $vowels$
    push.i.e 1
    pop.v.i local $i$
    push.l.v $fixed$
    call.i string_length 1
    pop.v.v local $len$
scan:
    push.l.v $i$
    push.l.v $len$
    set.v.v le
    bf scanned
    push.l.v $i$
    push.l.v $fixed$
    call.i string_char_at 2
    call.i ord 1
    pop.v.v local $c$
    push.l.v $c$
    push.i.e 97
    set.i.v eq
    push.l.v $c$
    push.i.e 101
    set.i.v eq
    or.b.b
    push.l.v $c$
    push.i.e 111
    set.i.v eq
    or.b.b
    bf not_vowel
    push.l.v $vowels$
    push.i.e 1
    add.i.v
    pop.v.v local $vowels$
not_vowel:
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b scan
scanned:
    push.l.v $check$
    push.l.v $p$
    add.v.v
    push.l.v $word$
    call.i string_length 1
    add.v.v
    push.l.v $len$
    add.v.v
    push.l.v $vowels$
    add.v.v
    pop.v.v local $check$
    push.l.v $k$
    push.i.e 1
    add.i.v
    pop.v.v local $k$
    b loop
finished:
    push.l.v $check$
    ret.v
