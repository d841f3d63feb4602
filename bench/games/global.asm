; A global variable and an instance variable of self, read and written in a loop.
== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $n$
    push.i.e 0
    pop.v.i global $g$
    push.i.e 0
    pop.v.i self $hp$
    push.i.e 0
    pop.v.i local $i$
loop:
    push.l.v $i$
    push.l.v $n$
    set.v.v lt
    bf done
    push.g.v $g$
    push.i.e 1
    add.i.v
    pop.v.v global $g$
    push.v self $hp$
    push.g.v $g$
    add.v.v
    pop.v.v self $hp$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b loop
done:
    push.v self $hp$
    ret.v
