; Bullets against enemies, both structs with methods bound by their constructors: each step
; every enemy moves and every bullet moves, then each bullet is tested against the enemies with
; point_distance until one is hit; a hit bullet starts again from the bottom, an enemy hit
; three times scores and jumps away.
== qel_Script_Enemy args=3 constructor
    push.v arg #0
    pop.v.v self $x$
    push.v arg #1
    pop.v.v self $y$
    push.v arg #2
    pop.v.v self $vx$
    push.i.e 12
    pop.v.i self $r$
    push.i.e 3
    pop.v.i self $hp$
    pushref fn:qel_Script_Enemy_move
    push.i.e -1
    conv.i.v
    call.i method 2
    pop.v.v self $move$
    pushref fn:qel_Script_Enemy_hits
    push.i.e -1
    conv.i.v
    call.i method 2
    pop.v.v self $hits$
    exit.i

== qel_Script_Enemy_move args=0
    push.v self $x$
    push.v self $vx$
    add.v.v
    pop.v.v self $x$
    push.v self $x$
    push.i.e 20
    set.i.v lt
    bt turn
    push.v self $x$
    push.i 380
    set.i.v gt
    bf moved
turn:
    push.v self $vx$
    neg.v.v
    pop.v.v self $vx$
moved:
    exit.i

== qel_Script_Enemy_hits args=1
    push.v arg #0
    pop.v.v local $b$
    push.l.v $b$
    push.v holder $y$
    push.l.v $b$
    push.v holder $x$
    push.v self $y$
    push.v self $x$
    call.i point_distance 4
    push.v self $r$
    set.v.v lt
    conv.b.v
    ret.v

== qel_Script_Bullet args=4 constructor
    push.v arg #0
    pop.v.v self $x$
    push.v arg #1
    pop.v.v self $y$
    push.v arg #2
    pop.v.v self $vx$
    push.v arg #3
    pop.v.v self $vy$
    pushref fn:qel_Script_Bullet_respawn
    push.i.e -1
    conv.i.v
    call.i method 2
    pop.v.v self $respawn$
    pushref fn:qel_Script_Bullet_update
    push.i.e -1
    conv.i.v
    call.i method 2
    pop.v.v self $update$
    exit.i

== qel_Script_Bullet_respawn args=0
    push.i 400
    pop.v.i self $y$
    push.v self $x$
    push.i.e 7
    mul.i.v
    push.i.e 13
    add.i.v
    push.i 400
    mod.i.v
    pop.v.v self $x$
    exit.i

== qel_Script_Bullet_update args=0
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
    bf not_left
    push.v self $x$
    push.i 400
    add.i.v
    pop.v.v self $x$
    b wrapped
not_left:
    push.v self $x$
    push.i 400
    set.i.v ge
    bf wrapped
    push.v self $x$
    push.i 400
    sub.i.v
    pop.v.v self $x$
wrapped:
    push.v self $y$
    push.i.e 0
    set.i.v lt
    bf updated
    push.i.e -1
    conv.i.v
    push.v self $respawn$
    call.v 0
    popz.v
updated:
    exit.i

== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $steps$
    push.i.e 0
    pop.v.i local $k$
make_enemies:
    push.l.v $k$
    push.i.e 16
    set.i.v lt
    bf enemies_made
    push.i.e 1
    pop.v.i local $vx$
    push.l.v $k$
    push.i.e 2
    mod.i.v
    push.i.e 1
    set.i.v eq
    bf keep_vx
    push.i.e -1
    pop.v.i local $vx$
keep_vx:
    push.l.v $vx$
    push.l.v $k$
    push.i.e 4
    rem.i.v
    push.i.e 60
    mul.i.v
    push.i.e 40
    add.i.v
    push.l.v $k$
    push.i.e 4
    mod.i.v
    push.i.e 100
    mul.i.v
    push.i.e 50
    add.i.v
    pushref fn:qel_Script_Enemy
    call.i @@NewQELObject@@ 4
    push.l.v $k$
    conv.v.i
    pop.v.v local $enemies$ []
    push.l.v $k$
    push.i.e 1
    add.i.v
    pop.v.v local $k$
    b make_enemies
enemies_made:
    push.i.e 0
    pop.v.i local $k$
make_bullets:
    push.l.v $k$
    push.i.e 48
    set.i.v lt
    bf bullets_made
    push.i.e -4
    conv.i.v
    push.l.v $k$
    push.i.e 5
    mod.i.v
    push.i.e 2
    sub.i.v
    push.d 0.5
    mul.d.v
    push.i 400
    push.l.v $k$
    push.i.e 8
    mul.i.v
    sub.v.i
    push.l.v $k$
    push.i.e 13
    mul.i.v
    push.i 400
    mod.i.v
    pushref fn:qel_Script_Bullet
    call.i @@NewQELObject@@ 5
    push.l.v $k$
    conv.v.i
    pop.v.v local $bullets$ []
    push.l.v $k$
    push.i.e 1
    add.i.v
    pop.v.v local $k$
    b make_bullets
bullets_made:
    push.i.e 0
    pop.v.i local $hits$
    push.i.e 0
    pop.v.i local $score$
    push.i.e 0
    pop.v.i local $s$
step:
    push.l.v $s$
    push.l.v $steps$
    set.v.v lt
    bf stepped
    push.i.e 0
    pop.v.i local $j$
move:
    push.l.v $j$
    push.i.e 16
    set.i.v lt
    bf moved
    push.l.v $j$
    conv.v.i
    push.v local $enemies$ []
    dup.v 0
    push.v holder $move$
    call.v 0
    popz.v
    push.l.v $j$
    push.i.e 1
    add.i.v
    pop.v.v local $j$
    b move
moved:
    push.i.e 0
    pop.v.i local $i$
bullet:
    push.l.v $i$
    push.i.e 48
    set.i.v lt
    bf bullets_done
    push.l.v $i$
    conv.v.i
    push.v local $bullets$ []
    pop.v.v local $b$
    push.l.v $b$
    dup.v 0
    push.v holder $update$
    call.v 0
    popz.v
    push.i.e 0
    pop.v.i local $j$
enemy:
    push.l.v $j$
    push.i.e 16
    set.i.v lt
    bf next_bullet
    push.l.v $j$
    conv.v.i
    push.v local $enemies$ []
    pop.v.v local $e$
    push.l.v $b$
    push.l.v $e$
    dup.v 0
    push.v holder $hits$
    call.v 1
    conv.v.b
    bf miss
    push.l.v $hits$
    push.i.e 1
    add.i.v
    pop.v.v local $hits$
    push.l.v $e$
    push.v holder $hp$
    push.i.e 1
    sub.i.v
    push.l.v $e$
    pop.v.v holder $hp$
    push.l.v $e$
    push.v holder $hp$
    push.i.e 0
    set.i.v le
    bf still_alive
    push.l.v $score$
    push.l.v $s$
    push.i.e 7
    mod.i.v
    add.v.v
    push.i.e 1
    add.i.v
    pop.v.v local $score$
    push.i.e 3
    conv.i.v
    push.l.v $e$
    pop.v.v holder $hp$
    push.l.v $e$
    push.v holder $x$
    push.i.e 3
    mul.i.v
    push.i.e 50
    add.i.v
    push.i 360
    mod.i.v
    push.i.e 20
    add.i.v
    push.l.v $e$
    pop.v.v holder $x$
still_alive:
    push.l.v $b$
    dup.v 0
    push.v holder $respawn$
    call.v 0
    popz.v
    b next_bullet
miss:
    push.l.v $j$
    push.i.e 1
    add.i.v
    pop.v.v local $j$
    b enemy
next_bullet:
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b bullet
bullets_done:
    push.l.v $s$
    push.i.e 1
    add.i.v
    pop.v.v local $s$
    b step
stepped:
    push.l.v $hits$
    push.i 100000
    mul.i.v
    push.l.v $score$
    add.v.v
    ret.v
