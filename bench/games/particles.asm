; A small vector library of struct methods (bound by the constructor) used by a particle update:
; each step adds gravity to every particle's velocity and its velocity to its position,
; bouncing off the floor; returns the positions summed, scaled to a whole number.
== qel_Script_Vec2 args=2 constructor
    push.v arg #0
    pop.v.v self $x$
    push.v arg #1
    pop.v.v self $y$
    pushref fn:qel_Script_Vec2_add
    push.i.e -1
    conv.i.v
    call.i method 2
    pop.v.v self $add$
    pushref fn:qel_Script_Vec2_scale
    push.i.e -1
    conv.i.v
    call.i method 2
    pop.v.v self $scale$
    pushref fn:qel_Script_Vec2_dot
    push.i.e -1
    conv.i.v
    call.i method 2
    pop.v.v self $dot$
    exit.i

== qel_Script_Vec2_add args=1
    push.v arg #0
    pop.v.v local $o$
    push.v self $y$
    push.l.v $o$
    push.v holder $y$
    add.v.v
    push.v self $x$
    push.l.v $o$
    push.v holder $x$
    add.v.v
    pushref fn:qel_Script_Vec2
    call.i @@NewQELObject@@ 3
    ret.v

== qel_Script_Vec2_scale args=1
    push.v self $y$
    push.v arg #0
    mul.v.v
    push.v self $x$
    push.v arg #0
    mul.v.v
    pushref fn:qel_Script_Vec2
    call.i @@NewQELObject@@ 3
    ret.v

== qel_Script_Vec2_dot args=1
    push.v arg #0
    pop.v.v local $o$
    push.v self $x$
    push.l.v $o$
    push.v holder $x$
    mul.v.v
    push.v self $y$
    push.l.v $o$
    push.v holder $y$
    mul.v.v
    add.v.v
    ret.v

== qel_Script_Particle args=2 constructor
    push.v arg #0
    pop.v.v self $pos$
    push.v arg #1
    pop.v.v self $vel$
    exit.i

== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $steps$
    push.i.e 0
    pop.v.i local $i$
make:
    push.l.v $i$
    push.i.e 100
    set.i.v lt
    bf made
    push.l.v $i$
    push.i.e 5
    mod.i.v
    push.l.v $i$
    push.i.e 7
    mod.i.v
    push.i.e 3
    sub.i.v
    pushref fn:qel_Script_Vec2
    call.i @@NewQELObject@@ 3
    push.i.e 0
    conv.i.v
    push.l.v $i$
    pushref fn:qel_Script_Vec2
    call.i @@NewQELObject@@ 3
    pushref fn:qel_Script_Particle
    call.i @@NewQELObject@@ 3
    push.l.v $i$
    conv.v.i
    pop.v.v local $ps$ []
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b make
made:
    push.d 0.5
    conv.d.v
    push.i.e 0
    conv.i.v
    pushref fn:qel_Script_Vec2
    call.i @@NewQELObject@@ 3
    pop.v.v local $gravity$
    push.d 0.25
    pop.v.d local $dt$
    push.i.e 0
    pop.v.i local $s$
step:
    push.l.v $s$
    push.l.v $steps$
    set.v.v lt
    bf stepped
    push.i.e 0
    pop.v.i local $i$
each:
    push.l.v $i$
    push.i.e 100
    set.i.v lt
    bf each_done
    push.l.v $i$
    conv.v.i
    push.v local $ps$ []
    pop.v.v local $p$
    ; p.vel = p.vel.add(gravity.scale(dt))
    push.l.v $dt$
    push.l.v $gravity$
    dup.v 0
    push.v holder $scale$
    call.v 1
    push.l.v $p$
    push.v holder $vel$
    dup.v 0
    push.v holder $add$
    call.v 1
    push.l.v $p$
    pop.v.v holder $vel$
    ; p.pos = p.pos.add(p.vel.scale(dt))
    push.l.v $dt$
    push.l.v $p$
    push.v holder $vel$
    dup.v 0
    push.v holder $scale$
    call.v 1
    push.l.v $p$
    push.v holder $pos$
    dup.v 0
    push.v holder $add$
    call.v 1
    push.l.v $p$
    pop.v.v holder $pos$
    ; if (p.pos.y > 100) p.vel = new Vec2(p.vel.x, -p.vel.y * 0.5)
    push.l.v $p$
    push.v holder $pos$
    push.v holder $y$
    push.i.e 100
    set.i.v gt
    bf no_bounce
    push.l.v $p$
    push.v holder $vel$
    push.v holder $y$
    neg.v.v
    push.d 0.5
    mul.d.v
    push.l.v $p$
    push.v holder $vel$
    push.v holder $x$
    pushref fn:qel_Script_Vec2
    call.i @@NewQELObject@@ 3
    push.l.v $p$
    pop.v.v holder $vel$
no_bounce:
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b each
each_done:
    push.l.v $s$
    push.i.e 1
    add.i.v
    pop.v.v local $s$
    b step
stepped:
    push.i.e 0
    pop.v.i local $total$
    push.i.e 0
    pop.v.i local $i$
sum:
    push.l.v $i$
    push.i.e 100
    set.i.v lt
    bf summed
    push.l.v $total$
    push.i.e 1
    conv.i.v
    push.i.e 1
    conv.i.v
    pushref fn:qel_Script_Vec2
    call.i @@NewQELObject@@ 3
    push.l.v $i$
    conv.v.i
    push.v local $ps$ []
    push.v holder $pos$
    dup.v 0
    push.v holder $dot$
    call.v 1
    add.v.v
    pop.v.v local $total$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b sum
summed:
    push.l.v $total$
    push.i 1000
    mul.i.v
    call.i floor 1
    ret.v
