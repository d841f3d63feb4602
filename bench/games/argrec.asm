; Takeuchi's function, a three-argument recursion, summed over a row of starting points.
; The script reads its arguments as compiled code commonly does, through the built-in
; argument variables: argument0, argument1 and argument[2].
;   function tak(x, y, z) {
;       if (argument1 < argument0)
;           return tak(tak(argument0 - 1, argument1, argument[2]),
;                      tak(argument1 - 1, argument[2], argument0),
;                      tak(argument[2] - 1, argument0, argument1));
;       return argument[2];
;   }
== qel_Script_tak args=3
    push.v bargs $argument1$
    push.v bargs $argument0$
    set.v.v lt
    bf leaf
    ; third: tak(z - 1, x, y), its arguments pushed last first
    push.v bargs $argument1$
    push.v bargs $argument0$
    push.i.e 2
    push.v bargs $argument$ []
    push.i.e 1
    sub.i.v
    call.i qel_Script_tak 3
    ; second: tak(y - 1, z, x)
    push.v bargs $argument0$
    push.i.e 2
    push.v bargs $argument$ []
    push.v bargs $argument1$
    push.i.e 1
    sub.i.v
    call.i qel_Script_tak 3
    ; first: tak(x - 1, y, z)
    push.i.e 2
    push.v bargs $argument$ []
    push.v bargs $argument1$
    push.v bargs $argument0$
    push.i.e 1
    sub.i.v
    call.i qel_Script_tak 3
    call.i qel_Script_tak 3
    ret.v
leaf:
    push.i.e 2
    push.v bargs $argument$ []
    ret.v

;   function main(n) {
;       var total = 0;
;       for (var i = 0; i < n; i++)
;           total += tak(12 + i % 6, 6 + i % 4, i % 3) * (i + 1);
;       return total;
;   }
== qel_Script_main args=1
    push.i.e 0
    pop.v.i local $total$
    push.i.e 0
    pop.v.i local $i$
loop:
    push.l.v $i$
    push.v bargs $argument0$
    set.v.v lt
    bf done
    push.l.v $i$
    push.i.e 3
    mod.i.v
    push.l.v $i$
    push.i.e 4
    mod.i.v
    push.i.e 6
    add.i.v
    push.l.v $i$
    push.i.e 6
    mod.i.v
    push.i.e 12
    add.i.v
    call.i qel_Script_tak 3
    push.l.v $i$
    push.i.e 1
    add.i.v
    mul.v.v
    push.l.v $total$
    add.v.v
    pop.v.v local $total$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b loop
done:
    push.l.v $total$
    ret.v
