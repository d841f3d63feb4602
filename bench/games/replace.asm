; Search and replace by hand: every "cat" in a line of words becomes "doge", the line built one
; piece at a time; over many rounds, the lengths of the results and the replacements counted.
== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $rounds$
    push.s "the"
    conv.s.v
    push.i.e 0
    pop.v.v local $words$ []
    push.s "cat"
    conv.s.v
    push.i.e 1
    pop.v.v local $words$ []
    push.s "sat"
    conv.s.v
    push.i.e 2
    pop.v.v local $words$ []
    push.s "on"
    conv.s.v
    push.i.e 3
    pop.v.v local $words$ []
    push.s "a"
    conv.s.v
    push.i.e 4
    pop.v.v local $words$ []
    push.s "mat"
    conv.s.v
    push.i.e 5
    pop.v.v local $words$ []
    push.s "concatenate"
    conv.s.v
    push.i.e 6
    pop.v.v local $words$ []
    push.s "scatter"
    conv.s.v
    push.i.e 7
    pop.v.v local $words$ []
    push.s "dog"
    conv.s.v
    push.i.e 8
    pop.v.v local $words$ []
    push.d 3
    pop.v.d local $seed$
    push.s ""
    pop.v.s local $line$
    push.i.e 0
    pop.v.i local $w$
words:
    push.l.v $w$
    push.i.e 40
    set.i.v lt
    bf made
    push.l.v $seed$
    push.i 16807
    mul.i.v
    push.i 2147483647
    mod.i.v
    pop.v.v local $seed$
    push.l.v $line$
    push.l.v $seed$
    push.i.e 9
    mod.i.v
    conv.v.i
    push.v local $words$ []
    add.v.v
    push.s " "
    add.s.v
    pop.v.v local $line$
    push.l.v $w$
    push.i.e 1
    add.i.v
    pop.v.v local $w$
    b words
made:
    push.i.e 0
    pop.v.i local $total$
    push.i.e 1
    pop.v.i local $r$
round:
    push.l.v $r$
    push.l.v $rounds$
    set.v.v le
    bf done
    push.s ""
    pop.v.s local $out$
    push.i.e 0
    pop.v.i local $count$
    push.i.e 1
    pop.v.i local $i$
    push.l.v $line$
    call.i string_length 1
    pop.v.v local $len$
scan:
    push.l.v $i$
    push.l.v $len$
    set.v.v le
    bf scanned
    push.i.e 3
    conv.i.v
    push.l.v $i$
    push.l.v $line$
    call.i string_copy 3
    push.s "cat"
    set.s.v eq
    bf plain
    push.l.v $out$
    push.s "doge"
    add.s.v
    pop.v.v local $out$
    push.l.v $count$
    push.i.e 1
    add.i.v
    pop.v.v local $count$
    push.l.v $i$
    push.i.e 3
    add.i.v
    pop.v.v local $i$
    b scan
plain:
    push.l.v $out$
    push.l.v $i$
    push.l.v $line$
    call.i string_char_at 2
    add.v.v
    pop.v.v local $out$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b scan
scanned:
    push.l.v $total$
    push.l.v $out$
    call.i string_length 1
    add.v.v
    push.l.v $count$
    push.l.v $r$
    push.i.e 3
    mod.i.v
    mul.v.v
    add.v.v
    pop.v.v local $total$
    push.l.v $r$
    push.i.e 1
    add.i.v
    pop.v.v local $r$
    b round
done:
    push.l.v $total$
    ret.v
