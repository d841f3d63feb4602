; Leaf scripts of three and four arguments, read through the argument scope, called in a loop:
; two calls a round, so 5,000,000 rounds make 10^7 calls.
;   function mix(a, b, c, d) { return (a * c + b * d) % 1000003; }
;   function step(a, b, c) { return a + b - c; }
;   function main(n) {
;       var acc = 1, total = 0;
;       for (var i = 0; i < n; i++) {
;           acc = mix(i, acc, 3, 5);
;           total = step(total, acc, i);
;       }
;       return total;
;   }
== qel_Script_mix args=4
    push.v arg #0
    push.v arg #2
    mul.v.v
    push.v arg #1
    push.v arg #3
    mul.v.v
    add.v.v
    push.i 1000003
    mod.i.v
    ret.v

== qel_Script_step args=3
    push.v arg #0
    push.v arg #1
    add.v.v
    push.v arg #2
    sub.v.v
    ret.v

== qel_Script_main args=1
    push.i.e 1
    pop.v.i local $acc$
    push.i.e 0
    pop.v.i local $total$
    push.i.e 0
    pop.v.i local $i$
loop:
    push.l.v $i$
    push.v builtin $argument0$
    set.v.v lt
    bf done
    push.i.e 5
    conv.i.v
    push.i.e 3
    conv.i.v
    push.l.v $acc$
    push.l.v $i$
    call.i qel_Script_mix 4
    pop.v.v local $acc$
    push.l.v $i$
    push.l.v $acc$
    push.l.v $total$
    call.i qel_Script_step 3
    pop.v.v local $total$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b loop
done:
    push.l.v $total$
    ret.v
