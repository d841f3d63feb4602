; Game of life on a 64 x 64 torus (an instance's arrays of rows, neighbours wrapped round
; with mod); the population after n generations and a checksum of where the live cells are.
== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $gens$
    push.i.e 64
    pop.v.i local $n$
    push.d 42.0
    pop.v.d local $seed$
    push.i.e 0
    pop.v.i local $y$
for_0:
    push.l.v $y$
    push.l.v $n$
    set.v.v lt
    bf done_1
    push.l.v $n$
    call.i array_create 1
    push.l.v $y$
    conv.v.i
    pop.v.v self $grid$ []
    push.l.v $n$
    call.i array_create 1
    push.l.v $y$
    conv.v.i
    pop.v.v self $next$ []
    push.i.e 0
    pop.v.i local $x$
for_2:
    push.l.v $x$
    push.l.v $n$
    set.v.v lt
    bf done_3
    push.l.v $seed$
    push.i.e 16807
    mul.i.v
    push.i 2147483647
    mod.i.v
    pop.v.v local $seed$
    push.l.v $seed$
    push.i.e 3
    mod.i.v
    push.i.e 0
    set.i.v eq
    bf else_4
    push.i.e 1
    conv.i.v
    push.l.v $y$
    conv.v.i
    push.v self $grid$ +wr
    push.l.v $x$
    conv.v.i
    popaf
    b fi_5
else_4:
    push.i.e 0
    conv.i.v
    push.l.v $y$
    conv.v.i
    push.v self $grid$ +wr
    push.l.v $x$
    conv.v.i
    popaf
fi_5:
    push.l.v $x$
    push.i.e 1
    add.i.v
    pop.v.v local $x$
    b for_2
done_3:
    push.l.v $y$
    push.i.e 1
    add.i.v
    pop.v.v local $y$
    b for_0
done_1:
    push.i.e 0
    pop.v.i local $k$
for_6:
    push.l.v $k$
    push.l.v $gens$
    set.v.v lt
    bf done_7
    push.i.e 0
    pop.v.i local $y$
for_8:
    push.l.v $y$
    push.l.v $n$
    set.v.v lt
    bf done_9
    push.l.v $y$
    push.l.v $n$
    add.v.v
    push.i.e 1
    sub.i.v
    push.l.v $n$
    mod.v.v
    pop.v.v local $ym$
    push.l.v $y$
    push.i.e 1
    add.i.v
    push.l.v $n$
    mod.v.v
    pop.v.v local $yp$
    push.i.e 0
    pop.v.i local $x$
for_10:
    push.l.v $x$
    push.l.v $n$
    set.v.v lt
    bf done_11
    push.l.v $x$
    push.l.v $n$
    add.v.v
    push.i.e 1
    sub.i.v
    push.l.v $n$
    mod.v.v
    pop.v.v local $xm$
    push.l.v $x$
    push.i.e 1
    add.i.v
    push.l.v $n$
    mod.v.v
    pop.v.v local $xp$
    push.l.v $ym$
    conv.v.i
    push.v self $grid$ []
    push.l.v $xm$
    conv.v.i
    pushaf
    push.l.v $ym$
    conv.v.i
    push.v self $grid$ []
    push.l.v $x$
    conv.v.i
    pushaf
    add.v.v
    push.l.v $ym$
    conv.v.i
    push.v self $grid$ []
    push.l.v $xp$
    conv.v.i
    pushaf
    add.v.v
    push.l.v $y$
    conv.v.i
    push.v self $grid$ []
    push.l.v $xm$
    conv.v.i
    pushaf
    add.v.v
    push.l.v $y$
    conv.v.i
    push.v self $grid$ []
    push.l.v $xp$
    conv.v.i
    pushaf
    add.v.v
    push.l.v $yp$
    conv.v.i
    push.v self $grid$ []
    push.l.v $xm$
    conv.v.i
    pushaf
    add.v.v
    push.l.v $yp$
    conv.v.i
    push.v self $grid$ []
    push.l.v $x$
    conv.v.i
    pushaf
    add.v.v
    push.l.v $yp$
    conv.v.i
    push.v self $grid$ []
    push.l.v $xp$
    conv.v.i
    pushaf
    add.v.v
    pop.v.v local $c$
    push.l.v $c$
    push.i.e 3
    set.i.v eq
    bf else_12
    push.i.e 1
    conv.i.v
    push.l.v $y$
    conv.v.i
    push.v self $next$ +wr
    push.l.v $x$
    conv.v.i
    popaf
    b fi_13
else_12:
    push.l.v $c$
    push.i.e 2
    set.i.v eq
    bf else_14
    push.l.v $y$
    conv.v.i
    push.v self $grid$ []
    push.l.v $x$
    conv.v.i
    pushaf
    push.l.v $y$
    conv.v.i
    push.v self $next$ +wr
    push.l.v $x$
    conv.v.i
    popaf
    b fi_15
else_14:
    push.i.e 0
    conv.i.v
    push.l.v $y$
    conv.v.i
    push.v self $next$ +wr
    push.l.v $x$
    conv.v.i
    popaf
fi_15:
fi_13:
    push.l.v $x$
    push.i.e 1
    add.i.v
    pop.v.v local $x$
    b for_10
done_11:
    push.l.v $y$
    push.i.e 1
    add.i.v
    pop.v.v local $y$
    b for_8
done_9:
    push.v self $grid$
    pop.v.v local $t$
    push.v self $next$
    pop.v.v self $grid$
    push.l.v $t$
    pop.v.v self $next$
    push.l.v $k$
    push.i.e 1
    add.i.v
    pop.v.v local $k$
    b for_6
done_7:
    push.i.e 0
    pop.v.i local $pop$
    push.i.e 0
    pop.v.i local $where$
    push.i.e 0
    pop.v.i local $y$
for_16:
    push.l.v $y$
    push.l.v $n$
    set.v.v lt
    bf done_17
    push.i.e 0
    pop.v.i local $x$
for_18:
    push.l.v $x$
    push.l.v $n$
    set.v.v lt
    bf done_19
    push.l.v $y$
    conv.v.i
    push.v self $grid$ []
    push.l.v $x$
    conv.v.i
    pushaf
    push.i.e 1
    set.i.v eq
    bf else_20
    push.l.v $pop$
    push.i.e 1
    add.i.v
    pop.v.v local $pop$
    push.l.v $where$
    push.l.v $y$
    push.l.v $n$
    mul.v.v
    add.v.v
    push.l.v $x$
    add.v.v
    push.i 100000
    mod.i.v
    pop.v.v local $where$
else_20:
    push.l.v $x$
    push.i.e 1
    add.i.v
    pop.v.v local $x$
    b for_18
done_19:
    push.l.v $y$
    push.i.e 1
    add.i.v
    pop.v.v local $y$
    b for_16
done_17:
    push.l.v $pop$
    push.i 100000
    mul.i.v
    push.l.v $where$
    add.v.v
    ret.v
