; A swarm of 128 boid structs, each with a dozen members (position, velocity, acceleration,
; mass, energy, age, state, hits), stepped inside "with" the way a game steps its actors: each
; step the body reads the caller's target and wind through "other", eases towards the target,
; bounces off the room's edges and spends energy, changing state when it runs out. Returns the
; final positions (floored hundredths) plus the hits, states and ages.
== qel_Script_Boid args=1 constructor
    push.v arg #0
    push.i.e 37
    mul.i.v
    push.i 640
    mod.i.v
    pop.v.v self $x$
    push.v arg #0
    push.i.e 53
    mul.i.v
    push.i 480
    mod.i.v
    pop.v.v self $y$
    push.v arg #0
    push.i.e 7
    mod.i.v
    push.i.e 3
    sub.i.v
    pop.v.v self $vx$
    push.v arg #0
    push.i.e 5
    mod.i.v
    push.i.e 2
    sub.i.v
    pop.v.v self $vy$
    push.i.e 0
    pop.v.i self $ax$
    push.i.e 0
    pop.v.i self $ay$
    push.i.e 1
    push.v arg #0
    push.i.e 4
    mod.i.v
    add.v.i
    pop.v.v self $mass$
    push.i.e 100
    pop.v.i self $energy$
    push.i.e 0
    pop.v.i self $age$
    push.i.e 0
    pop.v.i self $state$
    push.i.e 0
    pop.v.i self $hits$
    exit.i

== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $n$
    push.i 320
    pop.v.i self $gx$
    push.i 240
    pop.v.i self $gy$
    push.i.e 0
    pop.v.i self $wind$
    push.i.e 0
    pop.v.i local $k$
make:
    push.l.v $k$
    push.i.e 128
    set.i.v lt
    bf made
    push.l.v $k$
    pushref fn:qel_Script_Boid
    call.i @@NewQELObject@@ 2
    push.l.v $k$
    conv.v.i
    pop.v.v local $boids$ []
    push.l.v $k$
    push.i.e 1
    add.i.v
    pop.v.v local $k$
    b make
made:
    push.i.e 0
    pop.v.i local $s$
step:
    push.l.v $s$
    push.l.v $n$
    set.v.v lt
    bf stepped
    push.l.v $s$
    push.i.e 21
    mod.i.v
    push.i.e 10
    sub.i.v
    pop.v.v self $wind$
    push.i 270
    push.l.v $s$
    push.i.e 100
    mod.i.v
    add.v.i
    pop.v.v self $gx$
    push.i.e 0
    pop.v.i local $k$
each:
    push.l.v $k$
    push.i.e 128
    set.i.v lt
    bf next_step
    push.l.v $k$
    conv.v.i
    push.v local $boids$ []
    pushenv leave struct
body:
    push.v other $gx$
    push.v self $x$
    sub.v.v
    push.i.e 64
    div.i.v
    push.v other $wind$
    push.i.e 16
    div.i.v
    add.v.v
    pop.v.v self $ax$
    push.v other $gy$
    push.v self $y$
    sub.v.v
    push.i.e 64
    div.i.v
    push.d 0.5
    add.d.v
    pop.v.v self $ay$
    push.v self $vx$
    push.v self $ax$
    push.v self $mass$
    div.v.v
    add.v.v
    push.d 0.96875
    mul.d.v
    pop.v.v self $vx$
    push.v self $vy$
    push.v self $ay$
    push.v self $mass$
    div.v.v
    add.v.v
    push.d 0.96875
    mul.d.v
    pop.v.v self $vy$
    push.v self $x$
    push.v self $vx$
    add.v.v
    pop.v.v self $x$
    push.v self $y$
    push.v self $vy$
    add.v.v
    pop.v.v self $y$
    push.v self $x$
    push.i.e 0
    set.i.v lt
    bf bounce_x_high
    push.v self $x$
    neg.v.v
    pop.v.v self $x$
    push.v self $vx$
    neg.v.v
    pop.v.v self $vx$
    push.v self $hits$
    push.i.e 1
    add.i.v
    pop.v.v self $hits$
bounce_x_high:
    push.v self $x$
    push.i 640
    set.i.v gt
    bf bounce_x_done
    push.i 1280
    push.v self $x$
    sub.v.i
    pop.v.v self $x$
    push.v self $vx$
    neg.v.v
    pop.v.v self $vx$
    push.v self $hits$
    push.i.e 1
    add.i.v
    pop.v.v self $hits$
bounce_x_done:
    push.v self $y$
    push.i.e 0
    set.i.v lt
    bf bounce_y_high
    push.v self $y$
    neg.v.v
    pop.v.v self $y$
    push.v self $vy$
    neg.v.v
    pop.v.v self $vy$
    push.v self $hits$
    push.i.e 1
    add.i.v
    pop.v.v self $hits$
bounce_y_high:
    push.v self $y$
    push.i 480
    set.i.v gt
    bf bounce_y_done
    push.i 960
    push.v self $y$
    sub.v.i
    pop.v.v self $y$
    push.v self $vy$
    neg.v.v
    pop.v.v self $vy$
    push.v self $hits$
    push.i.e 1
    add.i.v
    pop.v.v self $hits$
bounce_y_done:
    push.v self $energy$
    push.v self $vx$
    call.i abs 1
    push.v self $vy$
    call.i abs 1
    add.v.v
    push.i.e 8
    div.i.v
    sub.v.v
    pop.v.v self $energy$
    push.v self $energy$
    push.i.e 0
    set.i.v lt
    bf rested
    push.v self $state$
    push.i.e 1
    add.i.v
    push.i.e 3
    mod.i.v
    pop.v.v self $state$
    push.v self $energy$
    push.i.e 100
    add.i.v
    pop.v.v self $energy$
    push.v self $state$
    push.i.e 2
    set.i.v eq
    bf rested
    push.v self $vy$
    push.i.e 6
    sub.i.v
    pop.v.v self $vy$
rested:
    push.v self $age$
    push.i.e 1
    add.i.v
    pop.v.v self $age$
leave:
    popenv body
    push.l.v $k$
    push.i.e 1
    add.i.v
    pop.v.v local $k$
    b each
next_step:
    push.l.v $s$
    push.i.e 1
    add.i.v
    pop.v.v local $s$
    b step
stepped:
    push.i.e 0
    pop.v.i local $score$
    push.i.e 0
    pop.v.i local $k$
sum:
    push.l.v $k$
    push.i.e 128
    set.i.v lt
    bf summed
    push.l.v $k$
    conv.v.i
    push.v local $boids$ []
    pop.v.v local $b$
    push.l.v $score$
    push.l.v $b$
    push.v holder $x$
    push.i.e 100
    mul.i.v
    call.i floor 1
    add.v.v
    push.l.v $b$
    push.v holder $y$
    push.i.e 100
    mul.i.v
    call.i floor 1
    add.v.v
    push.l.v $b$
    push.v holder $hits$
    push.i.e 7
    mul.i.v
    add.v.v
    push.l.v $b$
    push.v holder $state$
    add.v.v
    push.l.v $b$
    push.v holder $age$
    add.v.v
    pop.v.v local $score$
    push.l.v $k$
    push.i.e 1
    add.i.v
    pop.v.v local $k$
    b sum
summed:
    push.l.v $score$
    ret.v
