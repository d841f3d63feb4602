; Instances reading each other's variables: 40 copies of the running instance (made without
; events) each chase a target instance whose id they keep in a variable. The controller steps
; them with with-blocks; inside, the instance reads its target's x, y and hp through the id,
; hurts it when close, counts kills on itself and on the controller (other), and now and then
; takes its target's target. Returns the kills times 100000 plus a checksum of the squad.
;   function main(n) {
;       var ids = [];
;       total_kills = 0; tick = 0;
;       for (var i = 0; i < 40; i++) {
;           var inst = instance_copy(false);
;           with (inst) {
;               x = (i * 53) % 640; y = (i * 97) % 480;
;               hp = 100; atk = 3 + i % 5; spd = 1 + i % 3; kills = 0;
;           }
;           ids[i] = inst;
;       }
;       for (var i = 0; i < 40; i++) ids[i].target = ids[(i * 7 + 3) % 40];
;       for (var s = 0; s < n; s++) {
;           tick = s;
;           for (var i = 0; i < 40; i++) {
;               with (ids[i]) {
;                   var t = target;
;                   var dx = t.x - x, dy = t.y - y;
;                   if (abs(dx) + abs(dy) < 30) {
;                       t.hp -= atk;
;                       if (t.hp <= 0) {
;                           t.hp = 100; t.x = (t.x + 320) % 640;
;                           kills += 1; other.total_kills += 1;
;                       }
;                   } else {
;                       x += sign(dx) * spd; y += sign(dy) * spd;
;                   }
;                   if ((other.tick + i) % 25 == 0) target = t.target;
;               }
;           }
;       }
;       var check = 0;
;       for (var i = 0; i < 40; i++) {
;           var inst = ids[i];
;           check = (check * 7 + inst.x + inst.y * 3 + inst.hp + inst.kills) % 99991;
;       }
;       return total_kills * 100000 + check;
;   }
== qel_Script_main args=1
    call.i @@NewQELArray@@ 0
    pop.v.v local $ids$
    push.i.e 0
    conv.i.v
    pop.v.v self $total_kills$
    push.i.e 0
    conv.i.v
    pop.v.v self $tick$
    push.i.e 0
    pop.v.i local $i$
make:
    push.l.v $i$
    push.i.e 40
    set.i.v lt
    bf made
    push.b false
    conv.b.v
    call.i instance_copy 1
    pop.v.v local $inst$
    push.l.v $inst$
    push.i.e -9
    pushenv make_env_end
make_env:
    push.l.v $i$
    push.i.e 53
    mul.i.v
    push.i 640
    mod.i.v
    pop.v.v self $x$
    push.l.v $i$
    push.i.e 97
    mul.i.v
    push.i 480
    mod.i.v
    pop.v.v self $y$
    push.i.e 100
    conv.i.v
    pop.v.v self $hp$
    push.i.e 3
    push.l.v $i$
    push.i.e 5
    mod.i.v
    add.v.i
    pop.v.v self $atk$
    push.i.e 1
    push.l.v $i$
    push.i.e 3
    mod.i.v
    add.v.i
    pop.v.v self $spd$
    push.i.e 0
    conv.i.v
    pop.v.v self $kills$
make_env_end:
    popenv make_env
    push.l.v $inst$
    push.i.e -7
    push.l.v $i$
    conv.v.i
    pop.v.v stack $ids$ []
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b make
made:
    push.i.e 0
    pop.v.i local $i$
link:
    push.l.v $i$
    push.i.e 40
    set.i.v lt
    bf linked
    push.i.e -7
    push.l.v $i$
    push.i.e 7
    mul.i.v
    push.i.e 3
    add.i.v
    push.i.e 40
    mod.i.v
    conv.v.i
    push.v stack $ids$ []
    push.i.e -7
    push.l.v $i$
    conv.v.i
    push.v stack $ids$ []
    push.i.e -9
    pop.v.v stack $target$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b link
linked:
    push.i.e 0
    pop.v.i local $s$
steps:
    push.l.v $s$
    push.v bargs $argument0$
    set.v.v lt
    bf stepped
    push.l.v $s$
    pop.v.v self $tick$
    push.i.e 0
    pop.v.i local $i$
each:
    push.l.v $i$
    push.i.e 40
    set.i.v lt
    bf each_done
    push.i.e -7
    push.l.v $i$
    conv.v.i
    push.v stack $ids$ []
    push.i.e -9
    pushenv env_end
env:
    push.v self $target$
    pop.v.v local $t$
    push.l.v $t$
    push.i.e -9
    push.v stack $x$
    push.v self $x$
    sub.v.v
    pop.v.v local $dx$
    push.l.v $t$
    push.i.e -9
    push.v stack $y$
    push.v self $y$
    sub.v.v
    pop.v.v local $dy$
    push.l.v $dx$
    call.i abs 1
    push.l.v $dy$
    call.i abs 1
    add.v.v
    push.i.e 30
    set.i.v lt
    bf chase
    ; t.hp -= atk
    push.l.v $t$
    push.i.e -9
    push.v stack $hp$
    push.v self $atk$
    sub.v.v
    push.l.v $t$
    push.i.e -9
    pop.v.v stack $hp$
    push.l.v $t$
    push.i.e -9
    push.v stack $hp$
    push.i.e 0
    set.i.v le
    bf retarget
    push.i.e 100
    conv.i.v
    push.l.v $t$
    push.i.e -9
    pop.v.v stack $hp$
    push.l.v $t$
    push.i.e -9
    push.v stack $x$
    push.i 320
    add.i.v
    push.i 640
    mod.i.v
    push.l.v $t$
    push.i.e -9
    pop.v.v stack $x$
    push.v self $kills$
    push.i.e 1
    add.i.v
    pop.v.v self $kills$
    push.v other $total_kills$
    push.i.e 1
    add.i.v
    pop.v.v other $total_kills$
    b retarget
chase:
    push.v self $x$
    push.l.v $dx$
    call.i sign 1
    push.v self $spd$
    mul.v.v
    add.v.v
    pop.v.v self $x$
    push.v self $y$
    push.l.v $dy$
    call.i sign 1
    push.v self $spd$
    mul.v.v
    add.v.v
    pop.v.v self $y$
retarget:
    push.v other $tick$
    push.l.v $i$
    add.v.v
    push.i.e 25
    mod.i.v
    push.i.e 0
    set.i.v eq
    bf env_end
    push.l.v $t$
    push.i.e -9
    push.v stack $target$
    pop.v.v self $target$
env_end:
    popenv env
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
    b steps
stepped:
    push.i.e 0
    pop.v.i local $check$
    push.i.e 0
    pop.v.i local $i$
sum:
    push.l.v $i$
    push.i.e 40
    set.i.v lt
    bf summed
    push.i.e -7
    push.l.v $i$
    conv.v.i
    push.v stack $ids$ []
    pop.v.v local $inst$
    push.l.v $check$
    push.i.e 7
    mul.i.v
    push.l.v $inst$
    push.i.e -9
    push.v stack $x$
    add.v.v
    push.l.v $inst$
    push.i.e -9
    push.v stack $y$
    push.i.e 3
    mul.i.v
    add.v.v
    push.l.v $inst$
    push.i.e -9
    push.v stack $hp$
    add.v.v
    push.l.v $inst$
    push.i.e -9
    push.v stack $kills$
    add.v.v
    push.i 99991
    mod.i.v
    pop.v.v local $check$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b sum
summed:
    push.v self $total_kills$
    push.i 100000
    mul.i.v
    push.l.v $check$
    add.v.v
    ret.v
