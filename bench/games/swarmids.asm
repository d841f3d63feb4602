; 500 instances (copies of the one that runs the program, made without events) are stepped by
; that one through the ids it keeps in an array: each step it reads and writes their position
; (the built-ins x and y) and their own variables vx, vy and hp through the id, moving them,
; bouncing them off the room's edges and hurting those near a moving hazard. The ids are used
; as compiled code does: as a holder value named by kind -9 (in the word or on the stack), and
; as an instance number given as the kind. Returns the deaths times 1000000 plus a checksum of
; the final positions and health.
;   function main(steps) {
;       var ids = [], seed = 11;
;       for (var i = 0; i < 500; i++) ids[i] = instance_copy(false);
;       for (var i = 0; i < 500; i++) {
;           var inst = ids[i];
;           seed = (seed * 16807) % 2147483647; inst.x = seed % 640;
;           seed = (seed * 16807) % 2147483647; inst.y = seed % 480;
;           inst.hp = 50 + i % 50; inst.vx = i % 7 - 3; inst.vy = i % 5 - 2;
;       }
;       var deaths = 0;
;       for (var s = 0; s < steps; s++) {
;           var hx = (s * 3) % 640, hy = (s * 2) % 480;
;           for (var i = 0; i < 500; i++) {
;               var inst = ids[i];
;               var nx = inst.x + inst.vx;
;               if (nx < 0 || nx >= 640) { inst.vx = -inst.vx; nx = inst.x + inst.vx; }
;               var ny = inst.y + inst.vy;
;               if (ny < 0 || ny >= 480) { inst.vy = -inst.vy; ny = inst.y + inst.vy; }
;               inst.x = nx; inst.y = ny;
;               if (abs(nx - hx) + abs(ny - hy) < 120) inst.hp -= 7;
;               else if (inst.hp < 100) inst.hp += 1;
;               if (inst.hp <= 0) { deaths++; inst.hp = 100; inst.x = (i * 13) % 640; }
;           }
;       }
;       var check = 0;
;       for (var i = 0; i < 500; i++) {
;           var inst = ids[i];
;           check = (check * 7 + inst.x * 3 + inst.y * 5 + inst.hp) % 1000003;
;       }
;       return deaths * 1000000 + check;
;   }
== qel_Script_main args=1
    call.i @@NewQELArray@@ 0
    pop.v.v local $ids$
    push.i.e 11
    pop.v.i local $seed$
    push.i.e 0
    pop.v.i local $i$
copy:
    push.l.v $i$
    push.i 500
    set.i.v lt
    bf copied
    push.b false
    conv.b.v
    call.i instance_copy 1
    push.l.v $i$
    conv.v.i
    pop.v.v local $ids$ []
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b copy
copied:
    push.i.e 0
    pop.v.i local $i$
place:
    push.l.v $i$
    push.i 500
    set.i.v lt
    bf placed
    push.l.v $i$
    conv.v.i
    push.v local $ids$ []
    pop.v.v local $inst$
    push.l.v $seed$
    push.i 16807
    mul.i.v
    push.i 2147483647
    mod.i.v
    pop.v.v local $seed$
    push.l.v $seed$
    push.i 640
    mod.i.v
    push.l.v $inst$
    push.i.e -9
    pop.v.v stack $x$
    push.l.v $seed$
    push.i 16807
    mul.i.v
    push.i 2147483647
    mod.i.v
    pop.v.v local $seed$
    push.l.v $seed$
    push.i 480
    mod.i.v
    push.l.v $inst$
    pop.v.v holder $y$
    push.l.v $i$
    push.i.e 50
    mod.i.v
    push.i.e 50
    add.i.v
    push.l.v $inst$
    conv.v.i
    pop.v.v stack $hp$
    push.l.v $i$
    push.i.e 7
    mod.i.v
    push.i.e 3
    sub.i.v
    push.l.v $inst$
    push.i.e -9
    pop.v.v stack $vx$
    push.l.v $i$
    push.i.e 5
    mod.i.v
    push.i.e 2
    sub.i.v
    push.l.v $inst$
    push.i.e -9
    pop.v.v stack $vy$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b place
placed:
    push.i.e 0
    pop.v.i local $deaths$
    push.i.e 0
    pop.v.i local $s$
steps:
    push.l.v $s$
    push.v bargs $argument0$
    set.v.v lt
    bf stepped
    push.l.v $s$
    push.i.e 3
    mul.i.v
    push.i 640
    mod.i.v
    pop.v.v local $hx$
    push.l.v $s$
    push.i.e 2
    mul.i.v
    push.i 480
    mod.i.v
    pop.v.v local $hy$
    push.i.e 0
    pop.v.i local $i$
each:
    push.l.v $i$
    push.i 500
    set.i.v lt
    bf each_done
    push.l.v $i$
    conv.v.i
    push.v local $ids$ []
    pop.v.v local $inst$
    ; nx = inst.x + inst.vx
    push.l.v $inst$
    push.i.e -9
    push.v stack $x$
    push.l.v $inst$
    conv.v.i
    push.v stack $vx$
    add.v.v
    pop.v.v local $nx$
    push.l.v $nx$
    push.i.e 0
    set.i.v lt
    bt bounce_x
    push.l.v $nx$
    push.i 640
    set.i.v ge
    bf x_ok
bounce_x:
    push.l.v $inst$
    push.v holder $vx$
    neg.v.v
    push.l.v $inst$
    push.i.e -9
    pop.v.v stack $vx$
    push.l.v $inst$
    push.v holder $x$
    push.l.v $inst$
    push.v holder $vx$
    add.v.v
    pop.v.v local $nx$
x_ok:
    ; ny = inst.y + inst.vy
    push.l.v $inst$
    conv.v.i
    push.v stack $y$
    push.l.v $inst$
    push.i.e -9
    push.v stack $vy$
    add.v.v
    pop.v.v local $ny$
    push.l.v $ny$
    push.i.e 0
    set.i.v lt
    bt bounce_y
    push.l.v $ny$
    push.i 480
    set.i.v ge
    bf y_ok
bounce_y:
    push.l.v $inst$
    conv.v.i
    push.v stack $vy$
    neg.v.v
    push.l.v $inst$
    conv.v.i
    pop.v.v stack $vy$
    push.l.v $inst$
    push.v holder $y$
    push.l.v $inst$
    push.v holder $vy$
    add.v.v
    pop.v.v local $ny$
y_ok:
    push.l.v $nx$
    push.l.v $inst$
    push.i.e -9
    pop.v.v stack $x$
    push.l.v $ny$
    push.l.v $inst$
    pop.v.v holder $y$
    ; if (abs(nx - hx) + abs(ny - hy) < 120) inst.hp -= 3
    push.l.v $nx$
    push.l.v $hx$
    sub.v.v
    call.i abs 1
    push.l.v $ny$
    push.l.v $hy$
    sub.v.v
    call.i abs 1
    add.v.v
    push.i.e 120
    set.i.v lt
    bf heal
    ; read, then written value first to the holder left below
    push.l.v $inst$
    push.l.v $inst$
    push.i.e -9
    push.v stack $hp$
    push.i.e 7
    sub.i.v
    pop.i.v holder $hp$
    b hurt_done
heal:
    push.l.v $inst$
    push.v holder $hp$
    push.i.e 100
    set.i.v lt
    bf hurt_done
    push.l.v $inst$
    conv.v.i
    push.l.v $inst$
    conv.v.i
    push.v stack $hp$
    push.i.e 1
    add.i.v
    pop.i.v stack $hp$
hurt_done:
    push.l.v $inst$
    push.i.e -9
    push.v stack $hp$
    push.i.e 0
    set.i.v le
    bf alive
    push.l.v $deaths$
    push.i.e 1
    add.i.v
    pop.v.v local $deaths$
    push.i.e 100
    conv.i.v
    push.l.v $inst$
    pop.v.v holder $hp$
    push.l.v $i$
    push.i.e 13
    mul.i.v
    push.i 640
    mod.i.v
    push.l.v $inst$
    conv.v.i
    pop.v.v stack $x$
alive:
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
    push.i 500
    set.i.v lt
    bf summed
    push.l.v $i$
    conv.v.i
    push.v local $ids$ []
    pop.v.v local $inst$
    push.l.v $check$
    push.i.e 7
    mul.i.v
    push.l.v $inst$
    push.v holder $x$
    push.i.e 3
    mul.i.v
    add.v.v
    push.l.v $inst$
    push.v holder $y$
    push.i.e 5
    mul.i.v
    add.v.v
    push.l.v $inst$
    push.v holder $hp$
    add.v.v
    push.i 1000003
    mod.i.v
    pop.v.v local $check$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b sum
summed:
    push.l.v $deaths$
    push.i 1000000
    mul.i.v
    push.l.v $check$
    add.v.v
    ret.v
