; A string built by appending a short string in a loop, then its length.
== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $n$
    push.s ""
    pop.v.s local $s$
    push.i.e 0
    pop.v.i local $i$
loop:
    push.l.v $i$
    push.l.v $n$
    set.v.v lt
    bf done
    push.l.v $s$
    push.s "ab"
    add.s.v
    pop.v.v local $s$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b loop
done:
    push.l.v $s$
    call.i string_length 1
    ret.v
