; Steering through the maths built-ins: 64 agents chase a target that moves on a curve; every
; step each turns towards it by at most 6 degrees (darctan2, wrap, clamp), eases its speed
; (lerp, min, sqrt) and moves along its heading (dcos, dsin). Returns a score from the rounded
; distances plus the final positions, floored.
== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $n$
    push.i.e 64
    pop.v.i local $count$
    push.l.v $count$
    call.i array_create 1
    pop.v.v local $xs$
    push.l.v $count$
    call.i array_create 1
    pop.v.v local $ys$
    push.l.v $count$
    call.i array_create 1
    pop.v.v local $dirs$
    push.l.v $count$
    call.i array_create 1
    pop.v.v local $speeds$
    push.i.e 0
    pop.v.i local $i$
place:
    push.l.v $i$
    push.l.v $count$
    set.v.v lt
    bf placed
    push.l.v $i$
    push.i.e 37
    mul.i.v
    push.i 640
    mod.i.v
    push.l.v $i$
    conv.v.i
    pop.v.v local $xs$ []
    push.l.v $i$
    push.i.e 53
    mul.i.v
    push.i 480
    mod.i.v
    push.l.v $i$
    conv.v.i
    pop.v.v local $ys$ []
    push.l.v $i$
    push.i.e 45
    mul.i.v
    push.i 360
    mod.i.v
    push.l.v $i$
    conv.v.i
    pop.v.v local $dirs$ []
    push.i.e 1
    push.l.v $i$
    push.i.e 4
    mod.i.v
    add.v.i
    push.l.v $i$
    conv.v.i
    pop.v.v local $speeds$ []
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b place
placed:
    push.i.e 0
    pop.v.i local $score$
    push.i.e 0
    pop.v.i local $s$
step:
    push.l.v $s$
    push.l.v $n$
    set.v.v lt
    bf stepped
    push.i 320
    push.i 200
    push.l.v $s$
    push.i.e 3
    mul.i.v
    call.i dcos 1
    mul.v.i
    add.v.i
    pop.v.v local $tx$
    push.i 240
    push.i 150
    push.l.v $s$
    push.i.e 2
    mul.i.v
    call.i dsin 1
    mul.v.i
    sub.v.i
    pop.v.v local $ty$
    push.i.e 0
    pop.v.i local $i$
agent:
    push.l.v $i$
    push.l.v $count$
    set.v.v lt
    bf agents_done
    push.l.v $tx$
    push.l.v $i$
    conv.v.i
    push.v local $xs$ []
    sub.v.v
    pop.v.v local $dx$
    push.l.v $i$
    conv.v.i
    push.v local $ys$ []
    push.l.v $ty$
    sub.v.v
    pop.v.v local $dy$
    push.l.v $dx$
    push.l.v $dy$
    call.i darctan2 2
    pop.v.v local $want$
    push.l.v $want$
    push.l.v $i$
    conv.v.i
    push.v local $dirs$ []
    sub.v.v
    pop.v.v local $diff$
wrap_down:
    push.l.v $diff$
    push.i 180
    set.i.v gt
    bf wrap_up
    push.l.v $diff$
    push.i 360
    sub.i.v
    pop.v.v local $diff$
    b wrap_down
wrap_up:
    push.l.v $diff$
    push.i -180
    set.i.v lt
    bf wrapped
    push.l.v $diff$
    push.i 360
    add.i.v
    pop.v.v local $diff$
    b wrap_up
wrapped:
    push.l.v $i$
    conv.v.i
    push.v local $dirs$ []
    push.i.e 6
    conv.i.v
    push.i.e -6
    conv.i.v
    push.l.v $diff$
    call.i clamp 3
    add.v.v
    pop.v.v local $d$
    push.l.v $d$
    push.l.v $i$
    conv.v.i
    pop.v.v local $dirs$ []
    push.l.v $dx$
    push.l.v $dx$
    mul.v.v
    push.l.v $dy$
    push.l.v $dy$
    mul.v.v
    add.v.v
    call.i sqrt 1
    pop.v.v local $dist$
    push.d 0.1
    conv.d.v
    push.l.v $dist$
    push.i.e 20
    div.i.v
    push.i.e 8
    conv.i.v
    call.i min 2
    push.l.v $i$
    conv.v.i
    push.v local $speeds$ []
    call.i lerp 3
    pop.v.v local $sp$
    push.l.v $sp$
    push.l.v $i$
    conv.v.i
    pop.v.v local $speeds$ []
    push.l.v $i$
    conv.v.i
    push.v local $xs$ []
    push.l.v $sp$
    push.l.v $d$
    call.i dcos 1
    mul.v.v
    add.v.v
    push.l.v $i$
    conv.v.i
    pop.v.v local $xs$ []
    push.l.v $i$
    conv.v.i
    push.v local $ys$ []
    push.l.v $sp$
    push.l.v $d$
    call.i dsin 1
    mul.v.v
    sub.v.v
    push.l.v $i$
    conv.v.i
    pop.v.v local $ys$ []
    push.l.v $score$
    push.l.v $dist$
    call.i round 1
    push.i.e 7
    mod.i.v
    add.v.v
    pop.v.v local $score$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b agent
agents_done:
    push.l.v $s$
    push.i.e 1
    add.i.v
    pop.v.v local $s$
    b step
stepped:
    push.i.e 0
    pop.v.i local $i$
total:
    push.l.v $i$
    push.l.v $count$
    set.v.v lt
    bf totalled
    push.l.v $score$
    push.l.v $i$
    conv.v.i
    push.v local $xs$ []
    push.i.e 100
    mul.i.v
    call.i floor 1
    add.v.v
    push.l.v $i$
    conv.v.i
    push.v local $ys$ []
    push.i.e 100
    mul.i.v
    call.i floor 1
    add.v.v
    pop.v.v local $score$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b total
totalled:
    push.l.v $score$
    ret.v
