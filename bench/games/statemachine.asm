; A state machine driven by pseudo-random input through a switch on the state; counts the times
; each state was entered and returns a weighted sum of the counts.
== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $n$
    push.i.e 0
    pop.v.i local $state$
    push.d 7
    pop.v.d local $seed$
    push.i.e 0
    pop.v.i local $c0$
    push.i.e 0
    pop.v.i local $c1$
    push.i.e 0
    pop.v.i local $c2$
    push.i.e 0
    pop.v.i local $c3$
    push.i.e 0
    pop.v.i local $c4$
    push.i.e 0
    pop.v.i local $k$
loop:
    push.l.v $k$
    push.l.v $n$
    set.v.v lt
    bf done
    push.l.v $seed$
    push.i.e 75
    mul.i.v
    push.i.e 74
    add.i.v
    push.i 65537
    mod.i.v
    pop.v.v local $seed$
    push.l.v $seed$
    push.i.e 4
    mod.i.v
    pop.v.v local $input$
    push.l.v $state$
    dup.v 0
    push.i.e 0
    set.i.v eq
    bt case0
    dup.v 0
    push.i.e 1
    set.i.v eq
    bt case1
    dup.v 0
    push.i.e 2
    set.i.v eq
    bt case2
    dup.v 0
    push.i.e 3
    set.i.v eq
    bt case3
    dup.v 0
    push.i.e 4
    set.i.v eq
    bt case4
    b default
case0:
    push.l.v $c0$
    push.i.e 1
    add.i.v
    pop.v.v local $c0$
    push.l.v $input$
    push.i.e 1
    set.i.v eq
    bf case0_not1
    push.i.e 1
    pop.v.i local $state$
    b end
case0_not1:
    push.l.v $input$
    push.i.e 2
    set.i.v eq
    bf end
    push.i.e 2
    pop.v.i local $state$
    b end
case1:
    push.l.v $c1$
    push.i.e 1
    add.i.v
    pop.v.v local $c1$
    push.l.v $input$
    push.i.e 0
    set.i.v eq
    bf case1_else
    push.i.e 0
    pop.v.i local $state$
    b end
case1_else:
    push.i.e 3
    pop.v.i local $state$
    b end
case2:
    push.l.v $c2$
    push.i.e 1
    add.i.v
    pop.v.v local $c2$
    push.l.v $input$
    push.i.e 2
    set.i.v ge
    bf case2_else
    push.i.e 4
    pop.v.i local $state$
    b end
case2_else:
    push.i.e 1
    pop.v.i local $state$
    b end
case3:
    push.l.v $c3$
    push.i.e 1
    add.i.v
    pop.v.v local $c3$
    push.l.v $state$
    push.l.v $input$
    add.v.v
    push.i.e 5
    mod.i.v
    pop.v.v local $state$
    b end
case4:
    push.l.v $c4$
    push.i.e 1
    add.i.v
    pop.v.v local $c4$
    push.l.v $input$
    push.i.e 3
    set.i.v eq
    bf end
    push.i.e 0
    pop.v.i local $state$
    b end
default:
    push.i.e 0
    pop.v.i local $state$
end:
    popz.v
    push.l.v $k$
    push.i.e 1
    add.i.v
    pop.v.v local $k$
    b loop
done:
    push.l.v $c0$
    push.i.e 2
    push.l.v $c1$
    mul.v.i
    add.v.v
    push.i.e 3
    push.l.v $c2$
    mul.v.i
    add.v.v
    push.i.e 4
    push.l.v $c3$
    mul.v.i
    add.v.v
    push.i.e 5
    push.l.v $c4$
    mul.v.i
    add.v.v
    ret.v
