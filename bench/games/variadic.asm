; A variadic helper as games write them: it reads argument_count and argument[i] in a loop and
; returns a weighted sum. The main loop calls it with two, three and six arguments every round.
== qel_Script_weigh
    push.i.e 0
    pop.v.i local $acc$
    push.i.e 0
    pop.v.i local $i$
each:
    push.l.v $i$
    push.v builtin $argument_count$
    set.v.v lt
    bf done
    push.l.v $acc$
    push.l.v $i$
    conv.v.i
    push.v builtin $argument$ []
    push.l.v $i$
    push.i.e 1
    add.i.v
    mul.v.v
    add.v.v
    pop.v.v local $acc$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b each
done:
    push.l.v $acc$
    ret.v

== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $n$
    push.i.e 0
    pop.v.i local $total$
    push.i.e 0
    pop.v.i local $k$
loop:
    push.l.v $k$
    push.l.v $n$
    set.v.v lt
    bf finished
    ; total += weigh(k, 3)
    push.i.e 3
    conv.i.v
    push.l.v $k$
    call.i qel_Script_weigh 2
    push.l.v $total$
    add.v.v
    pop.v.v local $total$
    ; total += weigh(k % 7, 1, 2)
    push.i.e 2
    conv.i.v
    push.i.e 1
    conv.i.v
    push.l.v $k$
    push.i.e 7
    mod.i.v
    call.i qel_Script_weigh 3
    push.l.v $total$
    add.v.v
    pop.v.v local $total$
    ; total += weigh(1, 2, 3, 4, 5, k % 11)
    push.l.v $k$
    push.i.e 11
    mod.i.v
    push.i.e 5
    conv.i.v
    push.i.e 4
    conv.i.v
    push.i.e 3
    conv.i.v
    push.i.e 2
    conv.i.v
    push.i.e 1
    conv.i.v
    call.i qel_Script_weigh 6
    push.l.v $total$
    add.v.v
    push.i 1000000007
    mod.i.v
    pop.v.v local $total$
    push.l.v $k$
    push.i.e 1
    add.i.v
    pop.v.v local $k$
    b loop
finished:
    push.l.v $total$
    ret.v
