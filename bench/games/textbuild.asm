; Text built one character at a time: each round a 64-letter line from character codes and a
; score label from a number, then a rolling checksum over the line's characters.
== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $rounds$
    push.i.e 0
    pop.v.i local $h$
    push.i.e 0
    pop.v.i local $r$
for_22:
    push.l.v $r$
    push.l.v $rounds$
    set.v.v lt
    bf done_23
    push.s ""
    pop.v.s local $s$
    push.i.e 0
    pop.v.i local $i$
for_24:
    push.l.v $i$
    push.i.e 64
    set.i.v lt
    bf done_25
    push.l.v $s$
    push.i.e 97
    push.l.v $i$
    push.i.e 7
    mul.i.v
    push.l.v $r$
    add.v.v
    push.i.e 26
    mod.i.v
    add.v.i
    call.i chr 1
    add.v.v
    pop.v.v local $s$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b for_24
done_25:
    push.i.e 1
    pop.v.i local $i$
for_26:
    push.l.v $i$
    push.l.v $s$
    call.i string_length 1
    set.v.v le
    bf done_27
    push.l.v $h$
    push.i.e 31
    mul.i.v
    push.l.v $i$
    push.l.v $s$
    call.i string_char_at 2
    call.i ord 1
    add.v.v
    push.i 1000003
    mod.i.v
    pop.v.v local $h$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b for_26
done_27:
    push.s "score: "
    push.l.v $r$
    push.i.e 37
    mul.i.v
    call.i string 1
    add.v.s
    pop.v.v local $label$
    push.l.v $h$
    push.l.v $label$
    call.i string_length 1
    add.v.v
    push.i 1000003
    mod.i.v
    pop.v.v local $h$
    push.l.v $r$
    push.i.e 1
    add.i.v
    pop.v.v local $r$
    b for_22
done_23:
    push.l.v $h$
    ret.v
