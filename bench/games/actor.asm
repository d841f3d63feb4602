; One actor's step script run n times: it reads and writes a dozen variables of self
; (position, speed, timers, health, state) through if/else branches. x and y are the
; instance's own position, kept in single precision: every value they take here is exact
; in it, so the result agrees with a twin that keeps them in double.
== qel_Script_step args=0
    push.v self $vy$
    push.v self $grav$
    add.v.v
    pop.v.v self $vy$
    push.v self $x$
    push.v self $vx$
    add.v.v
    pop.v.v self $x$
    push.v self $y$
    push.v self $vy$
    add.v.v
    pop.v.v self $y$
    push.v self $y$
    push.i.e 400
    set.i.v gt
    bf else_28
    push.i.e 400
    pop.v.i self $y$
    push.v self $vy$
    push.d 0.8
    mul.d.v
    call.i floor 1
    neg.v.v
    pop.v.v self $vy$
    push.v self $bounces$
    push.i.e 1
    add.i.v
    pop.v.v self $bounces$
else_28:
    push.v self $x$
    push.i.e 0
    set.i.v lt
    bf else_30
    push.i.e 0
    pop.v.i self $x$
    push.v self $vx$
    neg.v.v
    pop.v.v self $vx$
    b fi_31
else_30:
    push.v self $x$
    push.i.e 640
    set.i.v gt
    bf else_32
    push.i.e 640
    pop.v.i self $x$
    push.v self $vx$
    neg.v.v
    pop.v.v self $vx$
else_32:
fi_31:
    push.v self $timer$
    push.i.e 1
    add.i.v
    pop.v.v self $timer$
    push.v self $timer$
    push.i.e 30
    set.i.v ge
    bf else_34
    push.i.e 0
    pop.v.i self $timer$
    push.v self $state$
    push.i.e 0
    set.i.v eq
    bf else_36
    push.i.e 1
    pop.v.i self $state$
    push.v self $vx$
    push.i.e 2
    mul.i.v
    pop.v.v self $vx$
    b fi_37
else_36:
    push.i.e 0
    pop.v.i self $state$
    push.v self $vx$
    push.i.e 2
    div.i.v
    pop.v.v self $vx$
fi_37:
else_34:
    push.v self $cooldown$
    push.i.e 1
    sub.i.v
    pop.v.v self $cooldown$
    push.v self $cooldown$
    push.i.e 0
    set.i.v le
    bf else_38
    push.i.e 7
    pop.v.i self $cooldown$
    push.v self $shots$
    push.i.e 1
    add.i.v
    pop.v.v self $shots$
    push.v self $hp$
    push.i.e 1
    sub.i.v
    pop.v.v self $hp$
    push.v self $hp$
    push.i.e 0
    set.i.v le
    bf else_40
    push.i.e 100
    pop.v.i self $hp$
else_40:
else_38:
    push.v self $score$
    push.v self $hp$
    push.i.e 10
    mod.i.v
    add.v.v
    pop.v.v self $score$
    exit.i

== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $n$
    push.i.e 100
    pop.v.i self $x$
    push.i.e 50
    pop.v.i self $y$
    push.d 3.5
    pop.v.d self $vx$
    push.i.e 0
    pop.v.i self $vy$
    push.d 0.5
    pop.v.d self $grav$
    push.i.e 0
    pop.v.i self $timer$
    push.i.e 0
    pop.v.i self $state$
    push.i.e 7
    pop.v.i self $cooldown$
    push.i.e 0
    pop.v.i self $shots$
    push.i.e 100
    pop.v.i self $hp$
    push.i.e 0
    pop.v.i self $bounces$
    push.i.e 0
    pop.v.i self $score$
    push.i.e 0
    pop.v.i local $i$
for_42:
    push.l.v $i$
    push.l.v $n$
    set.v.v lt
    bf done_43
    call.i qel_Script_step 0
    popz.v
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b for_42
done_43:
    push.v self $x$
    push.i.e 1000
    mul.i.v
    push.v self $y$
    push.i.e 1000
    mul.i.v
    add.v.v
    call.i floor 1
    push.v self $shots$
    add.v.v
    push.v self $bounces$
    push.i.e 7
    mul.i.v
    add.v.v
    push.v self $score$
    add.v.v
    ret.v
