; A tiny stack machine of the kind a game embeds for scripted behaviour: its program is an
; array of op codes with inline operands (push a constant, load and store a register, arithmetic,
; a comparison, conditional and plain jumps, halt), run by a loop with a switch on the op code
; and a value stack in an array. The program loops twenty times over a register-mixing sum of
; its input; it is run once for each input 1..n and the results are folded into a checksum.
== qel_Script_run args=2
    push.v arg #0
    pop.v.v local $code$
    push.i.e 0
    conv.i.v
    push.i.e 4
    conv.i.v
    call.i array_create 2
    pop.v.v local $regs$
    push.v arg #1
    push.i.e 0
    pop.v.v local $regs$ []
    push.i.e 0
    conv.i.v
    push.i.e 16
    conv.i.v
    call.i array_create 2
    pop.v.v local $stack$
    push.i.e 0
    pop.v.i local $sp$
    push.i.e 0
    pop.v.i local $pc$
step:
    push.l.v $pc$
    push.i.e 0
    set.i.v ge
    bf stopped
    push.l.v $pc$
    conv.v.i
    push.v local $code$ []
    pop.v.v local $op$
    push.l.v $pc$
    push.i.e 1
    add.i.v
    pop.v.v local $pc$
    push.l.v $op$
    dup.v 0
    push.i.e 0
    set.i.v eq
    bt push_const
    dup.v 0
    push.i.e 1
    set.i.v eq
    bt load
    dup.v 0
    push.i.e 2
    set.i.v eq
    bt store
    dup.v 0
    push.i.e 3
    set.i.v eq
    bt add
    dup.v 0
    push.i.e 4
    set.i.v eq
    bt sub
    dup.v 0
    push.i.e 5
    set.i.v eq
    bt mul
    dup.v 0
    push.i.e 6
    set.i.v eq
    bt mod
    dup.v 0
    push.i.e 7
    set.i.v eq
    bt less
    dup.v 0
    push.i.e 8
    set.i.v eq
    bt jump_zero
    dup.v 0
    push.i.e 9
    set.i.v eq
    bt jump
    dup.v 0
    push.i.e 10
    set.i.v eq
    bt halt
    b end
push_const:
    push.l.v $pc$
    conv.v.i
    push.v local $code$ []
    push.l.v $sp$
    conv.v.i
    pop.v.v local $stack$ []
    push.l.v $sp$
    push.i.e 1
    add.i.v
    pop.v.v local $sp$
    push.l.v $pc$
    push.i.e 1
    add.i.v
    pop.v.v local $pc$
    b end
load:
    push.l.v $pc$
    conv.v.i
    push.v local $code$ []
    conv.v.i
    push.v local $regs$ []
    push.l.v $sp$
    conv.v.i
    pop.v.v local $stack$ []
    push.l.v $sp$
    push.i.e 1
    add.i.v
    pop.v.v local $sp$
    push.l.v $pc$
    push.i.e 1
    add.i.v
    pop.v.v local $pc$
    b end
store:
    push.l.v $sp$
    push.i.e 1
    sub.i.v
    pop.v.v local $sp$
    push.l.v $sp$
    conv.v.i
    push.v local $stack$ []
    push.l.v $pc$
    conv.v.i
    push.v local $code$ []
    conv.v.i
    pop.v.v local $regs$ []
    push.l.v $pc$
    push.i.e 1
    add.i.v
    pop.v.v local $pc$
    b end
add:
    push.l.v $sp$
    push.i.e 1
    sub.i.v
    pop.v.v local $sp$
    push.l.v $sp$
    push.i.e 1
    sub.i.v
    conv.v.i
    push.v local $stack$ []
    push.l.v $sp$
    conv.v.i
    push.v local $stack$ []
    add.v.v
    push.l.v $sp$
    push.i.e 1
    sub.i.v
    conv.v.i
    pop.v.v local $stack$ []
    b end
sub:
    push.l.v $sp$
    push.i.e 1
    sub.i.v
    pop.v.v local $sp$
    push.l.v $sp$
    push.i.e 1
    sub.i.v
    conv.v.i
    push.v local $stack$ []
    push.l.v $sp$
    conv.v.i
    push.v local $stack$ []
    sub.v.v
    push.l.v $sp$
    push.i.e 1
    sub.i.v
    conv.v.i
    pop.v.v local $stack$ []
    b end
mul:
    push.l.v $sp$
    push.i.e 1
    sub.i.v
    pop.v.v local $sp$
    push.l.v $sp$
    push.i.e 1
    sub.i.v
    conv.v.i
    push.v local $stack$ []
    push.l.v $sp$
    conv.v.i
    push.v local $stack$ []
    mul.v.v
    push.l.v $sp$
    push.i.e 1
    sub.i.v
    conv.v.i
    pop.v.v local $stack$ []
    b end
mod:
    push.l.v $sp$
    push.i.e 1
    sub.i.v
    pop.v.v local $sp$
    push.l.v $sp$
    push.i.e 1
    sub.i.v
    conv.v.i
    push.v local $stack$ []
    push.l.v $sp$
    conv.v.i
    push.v local $stack$ []
    mod.v.v
    push.l.v $sp$
    push.i.e 1
    sub.i.v
    conv.v.i
    pop.v.v local $stack$ []
    b end
less:
    push.l.v $sp$
    push.i.e 1
    sub.i.v
    pop.v.v local $sp$
    push.l.v $sp$
    push.i.e 1
    sub.i.v
    conv.v.i
    push.v local $stack$ []
    push.l.v $sp$
    conv.v.i
    push.v local $stack$ []
    set.v.v lt
    conv.b.v
    push.l.v $sp$
    push.i.e 1
    sub.i.v
    conv.v.i
    pop.v.v local $stack$ []
    b end
jump_zero:
    push.l.v $sp$
    push.i.e 1
    sub.i.v
    pop.v.v local $sp$
    push.l.v $sp$
    conv.v.i
    push.v local $stack$ []
    conv.v.b
    bt no_jump
    push.l.v $pc$
    conv.v.i
    push.v local $code$ []
    pop.v.v local $pc$
    b end
no_jump:
    push.l.v $pc$
    push.i.e 1
    add.i.v
    pop.v.v local $pc$
    b end
jump:
    push.l.v $pc$
    conv.v.i
    push.v local $code$ []
    pop.v.v local $pc$
    b end
halt:
    push.i.e -1
    pop.v.i local $pc$
    b end
end:
    popz.v
    b step
stopped:
    push.l.v $sp$
    push.i.e 1
    sub.i.v
    conv.v.i
    push.v local $stack$ []
    ret.v

== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $n$
    push.i.e 10
    conv.i.v
    push.i.e 1
    conv.i.v
    push.i.e 1
    conv.i.v
    push.i.e 8
    conv.i.v
    push.i.e 9
    conv.i.v
    push.i.e 2
    conv.i.v
    push.i.e 2
    conv.i.v
    push.i.e 3
    conv.i.v
    push.i.e 1
    conv.i.v
    push.i.e 0
    conv.i.v
    push.i.e 2
    conv.i.v
    push.i.e 1
    conv.i.v
    push.i.e 1
    conv.i.v
    push.i.e 2
    conv.i.v
    push.i.e 6
    conv.i.v
    push.i 1000003
    conv.i.v
    push.i.e 0
    conv.i.v
    push.i.e 3
    conv.i.v
    push.i.e 4
    conv.i.v
    push.i.e 2
    conv.i.v
    push.i.e 1
    conv.i.v
    push.i.e 5
    conv.i.v
    push.i.e 0
    conv.i.v
    push.i.e 1
    conv.i.v
    push.i.e 2
    conv.i.v
    push.i.e 1
    conv.i.v
    push.i.e 5
    conv.i.v
    push.i.e 31
    conv.i.v
    push.i.e 0
    conv.i.v
    push.i.e 1
    conv.i.v
    push.i.e 1
    conv.i.v
    push.i.e 43
    conv.i.v
    push.i.e 8
    conv.i.v
    push.i.e 7
    conv.i.v
    push.i.e 20
    conv.i.v
    push.i.e 0
    conv.i.v
    push.i.e 2
    conv.i.v
    push.i.e 1
    conv.i.v
    push.i.e 2
    conv.i.v
    push.i.e 2
    conv.i.v
    push.i.e 0
    conv.i.v
    push.i.e 0
    conv.i.v
    push.i.e 1
    conv.i.v
    push.i.e 2
    conv.i.v
    push.i.e 0
    conv.i.v
    push.i.e 0
    conv.i.v
    call.i @@NewQELArray@@ 46
    pop.v.v local $code$
    push.i.e 0
    pop.v.i local $total$
    push.i.e 1
    pop.v.i local $k$
each:
    push.l.v $k$
    push.l.v $n$
    set.v.v le
    bf done
    push.l.v $total$
    push.i.e 7
    mul.i.v
    push.l.v $k$
    push.l.v $code$
    call.i qel_Script_run 2
    add.v.v
    push.i 1000000007
    mod.i.v
    pop.v.v local $total$
    push.l.v $k$
    push.i.e 1
    add.i.v
    pop.v.v local $k$
    b each
done:
    push.l.v $total$
    ret.v
