; A shop's receipt formatted as text, the way a game lays out a menu or a log: every round twelve
; lines "3. cheese......  7 x  12.25 = 85.75", each from a numbered label (string with
; placeholders), dot padding (string_repeat), right-aligned fixed-point fields (string_format),
; the product as string() prints it, then a total line. Returns a checksum of the texts' lengths
; and of one character of each.
== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $n$
    push.s "honey"
    conv.s.v
    push.s "grapes"
    conv.s.v
    push.s "flour"
    conv.s.v
    push.s "eggs"
    conv.s.v
    push.s "dates"
    conv.s.v
    push.s "cheese"
    conv.s.v
    push.s "bread"
    conv.s.v
    push.s "apple"
    conv.s.v
    call.i @@NewQELArray@@ 8
    pop.v.v local $names$
    push.i.e 0
    pop.v.i local $check$
    push.i.e 0
    pop.v.i local $r$
round:
    push.l.v $r$
    push.l.v $n$
    set.v.v lt
    bf done
    push.s ""
    pop.v.s local $text$
    push.i.e 0
    pop.v.i local $sum$
    push.i.e 0
    pop.v.i local $i$
line:
    push.l.v $i$
    push.i.e 12
    set.i.v lt
    bf lines_done
    push.l.v $r$
    push.i.e 12
    mul.i.v
    push.l.v $i$
    add.v.v
    pop.v.v local $k$
    push.l.v $k$
    push.i.e 7
    mul.i.v
    push.i.e 23
    mod.i.v
    push.i.e 1
    add.i.v
    pop.v.v local $qty$
    push.l.v $k$
    push.i.e 37
    mul.i.v
    push.i 1000
    mod.i.v
    push.i.e 4
    div.i.v
    pop.v.v local $price$
    push.l.v $k$
    push.i.e 8
    mod.i.v
    conv.v.i
    push.v local $names$ []
    push.l.v $i$
    push.i.e 1
    add.i.v
    push.s "{0}. {1}"
    conv.s.v
    call.i string 3
    pop.v.v local $label$
    push.l.v $label$
    push.i.e 14
    push.l.v $label$
    call.i string_length 1
    sub.v.i
    push.s "."
    conv.s.v
    call.i string_repeat 2
    add.v.v
    push.i.e 0
    conv.i.v
    push.i.e 3
    conv.i.v
    push.l.v $qty$
    call.i string_format 3
    add.v.v
    push.s " x "
    add.s.v
    push.i.e 2
    conv.i.v
    push.i.e 4
    conv.i.v
    push.l.v $price$
    call.i string_format 3
    add.v.v
    push.s " = "
    add.s.v
    push.l.v $qty$
    push.l.v $price$
    mul.v.v
    call.i string 1
    add.v.v
    pop.v.v local $row$
    push.l.v $text$
    push.l.v $row$
    add.v.v
    push.s "\n"
    add.s.v
    pop.v.v local $text$
    push.l.v $sum$
    push.l.v $qty$
    push.l.v $price$
    mul.v.v
    add.v.v
    pop.v.v local $sum$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b line
lines_done:
    push.l.v $text$
    push.s "total: "
    add.s.v
    push.i.e 2
    conv.i.v
    push.i.e 8
    conv.i.v
    push.l.v $sum$
    call.i string_format 3
    add.v.v
    pop.v.v local $text$
    push.l.v $check$
    push.i.e 31
    mul.i.v
    push.l.v $text$
    call.i string_length 1
    push.i.e 7
    mul.i.v
    add.v.v
    push.l.v $r$
    push.l.v $text$
    call.i string_length 1
    mod.v.v
    push.i.e 1
    add.i.v
    push.l.v $text$
    call.i string_byte_at 2
    add.v.v
    push.i 1000000007
    mod.i.v
    pop.v.v local $check$
    push.l.v $r$
    push.i.e 1
    add.i.v
    pop.v.v local $r$
    b round
done:
    push.l.v $check$
    ret.v
