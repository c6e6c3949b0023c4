package cpx_module;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.Arrays;
import java.util.Set;

/**
 * Drives the native methods of CPX_module against the built library; exits
 * with status 1 when a check fails.
 */
public final class CPX_moduleTest {
    private static int failures = 0;

    private interface Call {
        void run() throws Exception;
    }

    private static void check(boolean condition, String what) {
        if (!condition) {
            failures++;
            System.err.println("FAILED: " + what);
        }
    }

    private static void checkEquals(Object expected, Object actual, String what) {
        check(expected == null ? actual == null : expected.equals(actual),
              what + ": expected <" + expected + "> but was <" + actual + ">");
    }

    private static void checkThrows(String message, Call call, String what) {
        try {
            call.run();
            check(false, what + ": no exception");
        } catch (Exception e) {
            checkEquals(Exception.class, e.getClass(), what + " (class)");
            checkEquals(message, e.getMessage(), what + " (message)");
        }
    }

    public static void main(String[] args) throws Exception {
        CPX_module cpx = new CPX_module();
        Path dir = Files.createTempDirectory("cpxjava");
        try {
            inlineProfile(cpx);
            failuresWithoutProfile(cpx);
            profileFile(cpx, dir);
        } finally {
            try (var files = Files.list(dir)) {
                for (Path file : (Iterable<Path>) files::iterator) Files.delete(file);
            }
            Files.delete(dir);
        }
        if (failures > 0) {
            System.err.println(failures + " check(s) failed");
            System.exit(1);
        }
        System.out.println("all checks passed");
    }

    private static void inlineProfile(CPX_module cpx) throws Exception {
        String reference = cpx.CPX_Initialize("10.0.0.1?name=user,secret=pw");
        check(reference != null && Long.parseLong(reference) != 0, "inline profile opens");
        checkEquals("3.2.98", cpx.CPX_GetVersion(reference), "version");
        checkEquals("10.0.0.1", cpx.CPX_GetAddress(reference), "address");
        checkEquals(Arrays.asList("user", "pw"), Arrays.asList(cpx.CPX_GetAccessInfo(reference, null)),
                    "inline access info");
        checkThrows("Unable to update", () -> cpx.CPX_Update(reference), "inline profile has no file");
        cpx.CPX_Close(reference);
        checkThrows("Unable to close", () -> cpx.CPX_Close(reference), "second close");
        checkThrows("Unable to get address", () -> cpx.CPX_GetAddress(reference), "closed profile");
    }

    private static void failuresWithoutProfile(CPX_module cpx) {
        checkThrows("PoolName is required", () -> cpx.CPX_Initialize(null), "null pool name");
        checkThrows("PoolName is required", () -> cpx.CPX_Create(null), "null pool name on create");
        checkThrows("Unable to load profile", () -> cpx.CPX_Initialize("h?path=/nonexistent/cpx.zuv"),
                    "missing profile file");
        checkThrows("Unable to get CPX version", () -> cpx.CPX_GetVersion("4242"), "unknown reference");
        checkThrows("Unable to get CPX version", () -> cpx.CPX_GetVersion(null), "null reference");
        checkThrows("Unable to get CPX version", () -> cpx.CPX_GetVersion("not a number"),
                    "reference the object cannot convert");
        checkThrows("Unable to get access info", () -> cpx.CPX_GetAccessInfo("4242", "h"), "unknown reference");
        checkThrows("Unable to set access info", () -> cpx.CPX_SetAccessInfo("4242", "u", "s", "h"),
                    "unknown reference");
        checkThrows("Unable to delete access info", () -> cpx.CPX_DeleteAccessInfo("4242", "h"),
                    "unknown reference");
        checkThrows("Unable to delete", () -> cpx.CPX_Delete("4242"), "unknown reference");
    }

    private static void profileFile(CPX_module cpx, Path dir) throws Exception {
        Path file = dir.resolve("profile.zuv");
        String connection = "h1?path=" + file;
        String created = cpx.CPX_Create(connection);
        cpx.CPX_SetAccessInfo(created, "user1", "secret", "h1");
        cpx.CPX_SetAccessInfo(created, "admin", "adminpw", null);
        checkEquals(Arrays.asList("user1", "secret"), Arrays.asList(cpx.CPX_GetAccessInfo(created, "h1")),
                    "access info before saving");
        cpx.CPX_Update(created);
        cpx.CPX_Close(created);

        Set<PosixFilePermission> ownerOnly = PosixFilePermissions.fromString("rw-------");
        checkEquals(ownerOnly, Files.getPosixFilePermissions(file), "profile file permissions");
        String text = new String(Files.readAllBytes(file), StandardCharsets.UTF_8);
        // The secret's own bytes, without a terminating NUL ("c2VjcmV0AA==").
        check(text.contains("\"c2VjcmV0\"\n"), "stored secret is exactly \"secret\": " + text);

        String reference = cpx.CPX_Initialize(connection);
        checkEquals(Arrays.asList("user1", "secret"), Arrays.asList(cpx.CPX_GetAccessInfo(reference, "h1")),
                    "cluster key read back");
        checkEquals(Arrays.asList("admin", "adminpw"), Arrays.asList(cpx.CPX_GetAccessInfo(reference, null)),
                    "default key read back");
        checkThrows("Unable to get access info", () -> cpx.CPX_GetAccessInfo(reference, "h2"), "unknown key");

        cpx.CPX_DeleteAccessInfo(reference, "h1");
        checkThrows("Unable to get access info", () -> cpx.CPX_GetAccessInfo(reference, "h1"), "deleted key");
        checkThrows("Unable to delete access info", () -> cpx.CPX_DeleteAccessInfo(reference, "h1"),
                    "key deleted twice");

        cpx.CPX_Delete(reference);
        check(!Files.exists(file), "profile file deleted");
        checkThrows("Unable to delete", () -> cpx.CPX_Delete(reference), "profile file deleted twice");
        cpx.CPX_Close(reference);
    }
}
