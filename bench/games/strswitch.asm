; A command interpreter driven by a switch on strings: each round picks a pseudo-random command
; name from a list of eight and dispatches on it, the way games map input actions or save-file
; keys to behaviour. Returns a checksum of what the commands did.
== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $n$
    call.i @@NewQELArray@@ 0
    pop.v.v local $cmds$
    push.s "idle"
    conv.s.v
    push.i.e 0
    pop.v.v local $cmds$ []
    push.s "walk"
    conv.s.v
    push.i.e 1
    pop.v.v local $cmds$ []
    push.s "run"
    conv.s.v
    push.i.e 2
    pop.v.v local $cmds$ []
    push.s "jump"
    conv.s.v
    push.i.e 3
    pop.v.v local $cmds$ []
    push.s "crouch"
    conv.s.v
    push.i.e 4
    pop.v.v local $cmds$ []
    push.s "attack"
    conv.s.v
    push.i.e 5
    pop.v.v local $cmds$ []
    push.s "defend"
    conv.s.v
    push.i.e 6
    pop.v.v local $cmds$ []
    push.s "use"
    conv.s.v
    push.i.e 7
    pop.v.v local $cmds$ []
    push.i.e 5
    pop.v.i local $seed$
    push.i.e 0
    pop.v.i local $x$
    push.i.e 0
    pop.v.i local $y$
    push.i.e 0
    pop.v.i local $score$
    push.i.e 0
    pop.v.i local $k$
loop:
    push.l.v $k$
    push.l.v $n$
    set.v.v lt
    bf finished
    push.l.v $seed$
    push.i 1103
    mul.i.v
    push.i.e 12345
    add.i.v
    push.i 65536
    mod.i.v
    pop.v.v local $seed$
    push.l.v $seed$
    push.i.e 8
    mod.i.v
    conv.v.i
    push.v local $cmds$ []
    pop.v.v local $cmd$
    push.l.v $cmd$
    dup.v 0
    push.s "idle"
    set.s.v eq
    bt case_idle
    dup.v 0
    push.s "walk"
    set.s.v eq
    bt case_walk
    dup.v 0
    push.s "run"
    set.s.v eq
    bt case_run
    dup.v 0
    push.s "jump"
    set.s.v eq
    bt case_jump
    dup.v 0
    push.s "crouch"
    set.s.v eq
    bt case_crouch
    dup.v 0
    push.s "attack"
    set.s.v eq
    bt case_attack
    dup.v 0
    push.s "defend"
    set.s.v eq
    bt case_defend
    dup.v 0
    push.s "use"
    set.s.v eq
    bt case_use
    b default
case_idle:
    push.l.v $score$
    push.i.e 1
    add.i.v
    pop.v.v local $score$
    b end
case_walk:
    push.l.v $x$
    push.i.e 1
    add.i.v
    pop.v.v local $x$
    b end
case_run:
    push.l.v $x$
    push.i.e 3
    add.i.v
    pop.v.v local $x$
    b end
case_jump:
    push.l.v $y$
    push.i.e 2
    add.i.v
    pop.v.v local $y$
    b end
case_crouch:
    push.l.v $y$
    push.i.e 1
    sub.i.v
    pop.v.v local $y$
    b end
case_attack:
    push.l.v $score$
    push.i.e 5
    add.i.v
    pop.v.v local $score$
    b end
case_defend:
    push.l.v $score$
    push.i.e 2
    sub.i.v
    pop.v.v local $score$
    b end
case_use:
    push.l.v $x$
    push.i.e 1
    sub.i.v
    pop.v.v local $x$
    push.l.v $score$
    push.i.e 2
    add.i.v
    pop.v.v local $score$
    b end
default:
    push.i.e 0
    pop.v.i local $x$
end:
    popz.v
    push.l.v $k$
    push.i.e 1
    add.i.v
    pop.v.v local $k$
    b loop
finished:
    push.l.v $score$
    push.i.e 1000
    mul.i.v
    push.l.v $x$
    push.i.e 100
    mul.i.v
    add.v.v
    push.l.v $y$
    add.v.v
    ret.v
