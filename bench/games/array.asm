; An array made by array_create, filled with its indices, then summed.
== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $n$
    push.l.v $n$
    call.i array_create 1
    pop.v.v local $a$
    push.i.e 0
    pop.v.i local $i$
fill:
    push.l.v $i$
    push.l.v $n$
    set.v.v lt
    bf filled
    push.l.v $i$
    push.l.v $i$
    conv.v.i
    pop.v.v local $a$ []
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b fill
filled:
    push.i.e 0
    pop.v.i local $sum$
    push.i.e 0
    pop.v.i local $i$
sum:
    push.l.v $i$
    push.l.v $n$
    set.v.v lt
    bf done
    push.l.v $sum$
    push.l.v $i$
    conv.v.i
    push.v local $a$ []
    add.v.v
    pop.v.v local $sum$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b sum
done:
    push.l.v $sum$
    ret.v
