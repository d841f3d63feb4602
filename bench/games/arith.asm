; Nested counting loops: integer arithmetic on one accumulator, real arithmetic on another.
== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $n$
    push.i.e 0
    pop.v.i local $acc$
    push.d 0
    pop.v.d local $accd$
    push.i.e 0
    pop.v.i local $o$
outer:
    push.l.v $o$
    push.i.e 10
    set.i.v lt
    bf done
    push.i.e 0
    pop.v.i local $j$
inner:
    push.l.v $j$
    push.l.v $n$
    set.v.v lt
    bf next
    push.l.v $acc$
    push.l.v $j$
    push.i.e 3
    mul.i.v
    push.i 255
    and.i.v
    add.v.v
    pop.v.v local $acc$
    push.l.v $accd$
    push.d 1.0000001
    mul.d.v
    push.d 0.5
    add.d.v
    pop.v.v local $accd$
    push.l.v $j$
    push.i.e 1
    add.i.v
    pop.v.v local $j$
    b inner
next:
    push.l.v $o$
    push.i.e 1
    add.i.v
    pop.v.v local $o$
    b outer
done:
    push.l.v $acc$
    push.l.v $accd$
    call.i floor 1
    add.v.v
    ret.v
