; Structs with methods: bodies made by a constructor whose methods are static members shared
; through the constructor, called through each struct value (b.pull(...), b.advance(...),
; b.energy()). Each step every body is pulled toward its neighbour and moved, bouncing off the
; walls of a 1000 x 1000 box; the energy of one body is summed each step. Returns the sum, floored.
;   function Body(_px, _py, _vx, _vy, _mass) constructor {
;       px = _px; py = _py; vx = _vx; vy = _vy; mass = _mass;
;       static advance = function(dt) {
;           px += vx * dt; py += vy * dt;
;           if (px < 0) { px = -px; vx = -vx; } else if (px > 1000) { px = 2000 - px; vx = -vx; }
;           if (py < 0) { py = -py; vy = -vy; } else if (py > 1000) { py = 2000 - py; vy = -vy; }
;       };
;       static pull = function(o, k) { vx += (o.px - px) * k; vy += (o.py - py) * k; };
;       static energy = function() { return 0.5 * mass * (vx * vx + vy * vy); };
;   }
== qel_Script_Body args=5 constructor
    isstaticok
    bt statics_done
    pushref fn:qel_Script_Body_advance
    push.v builtin $undefined$
    call.i method 2
    pop.v.v static $advance$
    pushref fn:qel_Script_Body_pull
    push.v builtin $undefined$
    call.i method 2
    pop.v.v static $pull$
    pushref fn:qel_Script_Body_energy
    push.v builtin $undefined$
    call.i method 2
    pop.v.v static $energy$
    setstatic
statics_done:
    push.v bargs $argument0$
    pop.v.v self $px$
    push.v bargs $argument1$
    pop.v.v self $py$
    push.v bargs $argument2$
    pop.v.v self $vx$
    push.v bargs $argument3$
    pop.v.v self $vy$
    push.v bargs $argument4$
    pop.v.v self $mass$
    exit.i

== qel_Script_Body_advance args=1
    push.v self $px$
    push.v self $vx$
    push.v bargs $argument0$
    mul.v.v
    add.v.v
    pop.v.v self $px$
    push.v self $py$
    push.v self $vy$
    push.v bargs $argument0$
    mul.v.v
    add.v.v
    pop.v.v self $py$
    push.v self $px$
    push.i.e 0
    set.i.v lt
    bf x_high
    push.v self $px$
    neg.v.v
    pop.v.v self $px$
    push.v self $vx$
    neg.v.v
    pop.v.v self $vx$
    b x_done
x_high:
    push.v self $px$
    push.i.e 1000
    set.i.v gt
    bf x_done
    push.i.e 2000
    push.v self $px$
    sub.v.i
    pop.v.v self $px$
    push.v self $vx$
    neg.v.v
    pop.v.v self $vx$
x_done:
    push.v self $py$
    push.i.e 0
    set.i.v lt
    bf y_high
    push.v self $py$
    neg.v.v
    pop.v.v self $py$
    push.v self $vy$
    neg.v.v
    pop.v.v self $vy$
    b y_done
y_high:
    push.v self $py$
    push.i.e 1000
    set.i.v gt
    bf y_done
    push.i.e 2000
    push.v self $py$
    sub.v.i
    pop.v.v self $py$
    push.v self $vy$
    neg.v.v
    pop.v.v self $vy$
y_done:
    exit.i

== qel_Script_Body_pull args=2
    push.v self $vx$
    push.v bargs $argument0$
    push.i.e -9
    push.v stack $px$
    push.v self $px$
    sub.v.v
    push.v bargs $argument1$
    mul.v.v
    add.v.v
    pop.v.v self $vx$
    push.v self $vy$
    push.v bargs $argument0$
    push.i.e -9
    push.v stack $py$
    push.v self $py$
    sub.v.v
    push.v bargs $argument1$
    mul.v.v
    add.v.v
    pop.v.v self $vy$
    exit.i

== qel_Script_Body_energy args=0
    push.d 0.5
    push.v self $mass$
    mul.v.d
    push.v self $vx$
    push.v self $vx$
    mul.v.v
    push.v self $vy$
    push.v self $vy$
    mul.v.v
    add.v.v
    mul.v.v
    ret.v

;   function main(n) {
;       var bodies = [];
;       for (var i = 0; i < 50; i++)
;           bodies[i] = new Body((i * 19) % 1000, (i * 37) % 1000, i % 7 - 3, i % 5 - 2, 1 + i % 4);
;       var total = 0;
;       for (var s = 0; s < n; s++) {
;           for (var i = 0; i < 50; i++) {
;               var b = bodies[i];
;               b.pull(bodies[(i + 1) % 50], 0.001);
;               b.advance(0.5);
;           }
;           total += bodies[s % 50].energy();
;       }
;       return floor(total);
;   }
== qel_Script_main args=1
    call.i @@NewQELArray@@ 0
    pop.v.v local $bodies$
    push.i.e 0
    pop.v.i local $i$
make:
    push.l.v $i$
    push.i.e 50
    set.i.v lt
    bf made
    push.i.e 1
    push.l.v $i$
    push.i.e 4
    mod.i.v
    add.v.i
    push.l.v $i$
    push.i.e 5
    mod.i.v
    push.i.e 2
    sub.i.v
    push.l.v $i$
    push.i.e 7
    mod.i.v
    push.i.e 3
    sub.i.v
    push.l.v $i$
    push.i.e 37
    mul.i.v
    push.i.e 1000
    mod.i.v
    push.l.v $i$
    push.i.e 19
    mul.i.v
    push.i.e 1000
    mod.i.v
    pushref fn:qel_Script_Body
    call.i @@NewQELObject@@ 6
    push.i.e -7
    push.l.v $i$
    conv.v.i
    pop.v.v stack $bodies$ []
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b make
made:
    push.i.e 0
    pop.v.i local $total$
    push.i.e 0
    pop.v.i local $s$
steps:
    push.l.v $s$
    push.v bargs $argument0$
    set.v.v lt
    bf stepped
    push.i.e 0
    pop.v.i local $i$
each:
    push.l.v $i$
    push.i.e 50
    set.i.v lt
    bf each_done
    push.i.e -7
    push.l.v $i$
    conv.v.i
    push.v stack $bodies$ []
    pop.v.v local $b$
    ; b.pull(bodies[(i + 1) % 50], 0.001)
    push.d 0.001
    conv.d.v
    push.i.e -7
    push.l.v $i$
    push.i.e 1
    add.i.v
    push.i.e 50
    mod.i.v
    conv.v.i
    push.v stack $bodies$ []
    push.l.v $b$
    dup.v 0
    push.i.e -9
    push.v stack $pull$
    call.v 2
    popz.v
    ; b.advance(0.5)
    push.d 0.5
    conv.d.v
    push.l.v $b$
    dup.v 0
    push.i.e -9
    push.v stack $advance$
    call.v 1
    popz.v
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b each
each_done:
    ; total += bodies[s % 50].energy()
    push.l.v $total$
    push.i.e -7
    push.l.v $s$
    push.i.e 50
    mod.i.v
    conv.v.i
    push.v stack $bodies$ []
    dup.v 0
    push.i.e -9
    push.v stack $energy$
    call.v 0
    add.v.v
    pop.v.v local $total$
    push.l.v $s$
    push.i.e 1
    add.i.v
    pop.v.v local $s$
    b steps
stepped:
    push.l.v $total$
    call.i floor 1
    ret.v
